// Lectorn — localization engine: message lookup, the choice of language, right-to-left layout.
//
// Chooses the interface language, loads its catalogue from ./locales/<id>.json (relative to the
// reader document) with English behind it as fallback, looks texts up by key with named
// placeholders, applies them to the markup (data-i18n, data-i18n-attr, data-i18n-html,
// data-i18n-title), marks the document's language and direction and fills the language selector.
//
// Country lookup address (the reader's only request to an outside server):
//   - default: COUNTRY_LOOKUP_URL below, a public CDN trace endpoint answering plain text lines,
//     one of them "loc=<two-letter country code>";
//   - override: the reader document's query parameter `countryLookup` (the host sets it from the
//     environment variable LECTORN_COUNTRY_LOOKUP), e.g.
//       lectorn://app/index.html?countryLookup=http%3A%2F%2F127.0.0.1%3A8123%2Ftrace
//     (tests point it at a loopback stub; the stub must answer with
//     "Access-Control-Allow-Origin: *" because the reader's origin differs).
//     The value "none" (or an empty value) turns the lookup off: it then gives no result
//     without any request.

export const LOCALE_IDS = Object.freeze(['en', 'zh', 'hi', 'es', 'ar', 'bn', 'fr', 'ru', 'pt', 'ur']);

export const LOCALE_NAMES = Object.freeze({
  en: 'English',
  zh: '简体中文',
  hi: 'हिन्दी',
  es: 'Español',
  ar: 'العربية',
  bn: 'বাংলা',
  fr: 'Français',
  ru: 'Русский',
  pt: 'Português',
  ur: 'اردو',
});

export const RTL = Object.freeze(new Set(['ar', 'ur']));

// Document language per id where it differs from the id itself.
const DOC_LANG = Object.freeze({ zh: 'zh-CN', pt: 'pt-BR' });

function countries(loc, codes) {
  return codes.map((c) => [c, loc]);
}

// Two-letter country code (as the country lookup reports it) -> language id; 70 entries.
export const COUNTRY_TO_LOCALE = Object.freeze(Object.fromEntries([
  ...countries('zh', ['CN', 'TW', 'HK', 'MO', 'SG']),
  ...countries('hi', ['IN']),
  ...countries('es', ['ES', 'MX', 'AR', 'CO', 'CL', 'PE', 'VE', 'EC', 'GT', 'CU', 'BO', 'DO', 'HN',
    'PY', 'SV', 'NI', 'CR', 'PA', 'UY', 'PR']),
  ...countries('fr', ['FR', 'BE', 'LU', 'MC', 'SN', 'CI', 'CM']),
  ...countries('ar', ['SA', 'AE', 'EG', 'IQ', 'MA', 'DZ', 'JO', 'KW', 'QA', 'BH', 'OM', 'LB', 'SY',
    'YE', 'LY', 'TN', 'SD']),
  ...countries('bn', ['BD']),
  ...countries('pt', ['BR', 'PT', 'AO', 'MZ']),
  ...countries('ru', ['RU', 'BY', 'KZ', 'KG', 'UZ']),
  ...countries('ur', ['PK']),
  ...countries('en', ['US', 'GB', 'AU', 'CA', 'NZ', 'IE', 'ZA', 'NG', 'PH']),
]));

// Default country-trace endpoint (see the header comment for the override).
export const COUNTRY_LOOKUP_URL = 'https://www.cloudflare.com/cdn-cgi/trace';
export const COUNTRY_LOOKUP_PARAM = 'countryLookup';
export const COUNTRY_LOOKUP_TIMEOUT_MS = 2500;

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

// ---- module state ----
let locale = 'en';
let strings = {};
let fallbackStrings = {};
let changeCb = null;

// ---- lookup ----

// A text that counts something may have one form per plural category of its language, as an
// object: { "one": "/ {n} page", "other": "/ {n} pages" }. The count is the value of {n}; "other"
// stands in for a category the catalogue leaves out.
const pluralRules = new Map();
export function pluralCategory(lang, count) {
  const tag = DOC_LANG[lang] || lang;
  let rules = pluralRules.get(tag);
  if (!rules) {
    try {
      rules = new Intl.PluralRules(tag);
    } catch {
      rules = { select: () => 'other' };
    }
    pluralRules.set(tag, rules);
  }
  return rules.select(count);
}

function lookup(catalogue, key, lang, count) {
  if (!catalogue || !hasOwn(catalogue, key)) return undefined;
  const entry = catalogue[key];
  if (typeof entry === 'string') return entry;
  if (!entry || typeof entry !== 'object') return undefined;
  const form = typeof count === 'number' ? entry[pluralCategory(lang, count)] : undefined;
  if (typeof form === 'string') return form;
  return typeof entry.other === 'string' ? entry.other : undefined;
}

// How each language writes numbers in its own desktop software: Bengali with Bengali digits, the
// others (Hindi, Arabic and Urdu included) with 0-9. Page numbers and counts are never grouped.
const NUMBERING = Object.freeze({ bn: 'beng' });
const numberFormats = new Map();

/** A number as the interface language writes it ("১২" in Bengali, "12" elsewhere). */
export function formatNumber(n) {
  const tag = `${DOC_LANG[locale] || locale}-u-nu-${NUMBERING[locale] || 'latn'}`;
  let format = numberFormats.get(tag);
  if (!format) {
    try {
      format = new Intl.NumberFormat(tag, { useGrouping: false, maximumFractionDigits: 0 });
    } catch {
      format = { format: (v) => String(v) };
    }
    numberFormats.set(tag, format);
  }
  return format.format(n);
}

// Digits of any script the reader writes, read back as 0-9 (the jump box takes either).
const DIGIT_ZEROS = [0x30, 0x660, 0x6f0, 0x966, 0x9e6];
export function westernDigits(text) {
  return String(text).replace(/[\u0660-\u0669\u06f0-\u06f9\u0966-\u096f\u09e6-\u09ef]/g, (ch) => {
    const code = ch.codePointAt(0);
    const zero = DIGIT_ZEROS.filter((z) => z <= code).pop();
    return String(code - zero);
  });
}

// First-strong isolate and its end: a value put into a right-to-left sentence keeps its own
// direction and does not reorder the words around it ("2024.pdf" stays "2024.pdf").
const FSI = '\u2068';
const PDI = '\u2069';

/**
 * The text of `key` in the interface language (English when the language lacks it), with every
 * {name} replaced by params[name]: numbers written as the language writes them, and in
 * right-to-left languages every value isolated from the sentence around it. A text with plural
 * forms takes the form for params.n.
 */
export function t(key, params) {
  const count = params && typeof params === 'object' ? params.n : undefined;
  let text = lookup(strings, key, locale, count);
  if (text === undefined) text = lookup(fallbackStrings, key, 'en', count);
  if (text === undefined) text = String(key);
  if (params && typeof params === 'object') {
    const isolate = RTL.has(locale);
    for (const [name, value] of Object.entries(params)) {
      let shown = typeof value === 'number' ? formatNumber(value) : String(value);
      if (isolate) shown = FSI + shown + PDI;
      text = text.split('{' + name + '}').join(shown);
    }
  }
  return text;
}

export function getLocale() {
  return locale;
}

export function onLocaleChange(cb) {
  changeCb = typeof cb === 'function' ? cb : null;
}

// ---- markup ----

function collect(root, selector) {
  const list = [];
  if (!root) return list;
  if (root.nodeType === 1 && root.matches(selector)) list.push(root);
  if (typeof root.querySelectorAll === 'function') list.push(...root.querySelectorAll(selector));
  return list;
}

export function applyI18n(root = document) {
  for (const el of collect(root, '[data-i18n]')) {
    const text = t(el.getAttribute('data-i18n'));
    const attr = el.getAttribute('data-i18n-attr');
    if (attr) el.setAttribute(attr, text);
    else el.textContent = text;
  }
  for (const el of collect(root, '[data-i18n-html]')) {
    el.innerHTML = t(el.getAttribute('data-i18n-html'));
  }
  for (const el of collect(root, '[data-i18n-title]')) {
    el.title = t(el.getAttribute('data-i18n-title'));
  }
  if (typeof document !== 'undefined') document.title = t('docTitle');
}

export function fillLangSelect(select, current) {
  if (!select) return;
  while (select.options.length) select.remove(0);
  for (const id of LOCALE_IDS) {
    const opt = document.createElement('option');
    opt.value = id;
    opt.textContent = LOCALE_NAMES[id] || id;
    if (id === current) opt.selected = true;
    select.appendChild(opt);
  }
  select.value = LOCALE_IDS.includes(current) ? current : 'en';
}

// ---- catalogues ----

function isCatalogue(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

async function fetchCatalogue(loc) {
  const res = await fetch('./locales/' + loc + '.json');
  if (!res.ok) throw new Error('locale ' + loc);
  const data = JSON.parse(await res.text());
  if (!isCatalogue(data)) throw new Error('locale ' + loc);
  return data;
}

async function loadStrings(loc) {
  if (loc !== 'en') {
    try {
      fallbackStrings = await fetchCatalogue('en');
    } catch {
      // ignored: the fallback stays as it was
    }
  } else {
    fallbackStrings = {};
  }
  return fetchCatalogue(loc);
}

// Raised by every setLocale: when changes overlap, the latest one wins, whichever catalogue
// arrives first.
let localeSeq = 0;

export async function setLocale(loc, opts = {}) {
  if (!LOCALE_IDS.includes(loc)) loc = 'en';
  const mine = ++localeSeq;
  let loaded;
  try {
    loaded = await loadStrings(loc);
  } catch (err) {
    if (mine !== localeSeq) return locale;
    if (loc !== 'en') return setLocale('en', opts);
    throw new Error('i18n: en.json missing');
  }
  if (mine !== localeSeq) return locale;
  strings = loaded;
  locale = loc;
  if (typeof document !== 'undefined') {
    const html = document.documentElement;
    html.lang = DOC_LANG[loc] || loc;
    html.dir = RTL.has(loc) ? 'rtl' : 'ltr';
    applyI18n();
  }
  if (!(opts && opts.silent) && changeCb) changeCb(loc);
  return loc;
}

// ---- detection ----

export function browserLocale() {
  const nav = typeof navigator !== 'undefined' ? navigator : {};
  let list = nav.languages ? Array.from(nav.languages) : [];
  if (!list.length) list = [nav.language];
  for (const entry of list) {
    const base = String(entry ?? '').split('-')[0].toLowerCase();
    if (LOCALE_IDS.includes(base)) return base;
  }
  return null;
}

// The country-lookup address in force: the document's `countryLookup` query parameter when
// present, else COUNTRY_LOOKUP_URL. Null when the parameter is empty or "none" (lookup off).
export function countryLookupUrl() {
  try {
    const params = new URLSearchParams(globalThis.location ? globalThis.location.search : '');
    if (params.has(COUNTRY_LOOKUP_PARAM)) {
      const v = params.get(COUNTRY_LOOKUP_PARAM).trim();
      return v === '' || v.toLowerCase() === 'none' ? null : v;
    }
  } catch {
    // no usable location: the default applies
  }
  return COUNTRY_LOOKUP_URL;
}

// The country lookup's answer is kept this long, so that later starts do not wait on the network.
export const COUNTRY_KEEP_MS = 7 * 24 * 60 * 60 * 1000;

/** The country of a kept lookup answer ({country, at}) while it is fresh, else null. */
export function keptCountry(entry, now = Date.now()) {
  if (!entry || typeof entry !== 'object') return null;
  const { country, at } = entry;
  if (typeof country !== 'string' || !/^[A-Z0-9]{2}$/.test(country)) return null;
  if (typeof at !== 'number' || !Number.isFinite(at) || at > now || now - at >= COUNTRY_KEEP_MS) return null;
  return country;
}

/** Asks the lookup address for the country (a two-letter code), bounded in time; null without an answer. */
export async function lookupCountry() {
  const url = countryLookupUrl();
  if (!url) return null;
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), COUNTRY_LOOKUP_TIMEOUT_MS);
  try {
    // The bound covers the body too: an answer whose headers came but whose body stalls is
    // given up like one that never came.
    const res = await fetch(url, { signal: ctrl.signal, cache: 'no-store' });
    const body = await res.text();
    const m = /^loc=([A-Z0-9]{2})\s*$/m.exec(body);
    return m ? m[1] : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

const localeOfCountry = (country) => (country && hasOwn(COUNTRY_TO_LOCALE, country) ? COUNTRY_TO_LOCALE[country] : null);

/** The language of the country the lookup answers, or null. */
export async function geoLocale() {
  return localeOfCountry(await lookupCountry());
}

/**
 * Chooses the interface language at start: the saved choice, else the system's preferred
 * language, else the country's language. The country comes from `kept` (an earlier answer of
 * the lookup, {country, at}) while it is fresh; otherwise the lookup runs and a new answer is
 * handed to keep(). Only the country is kept, never a language choice.
 */
export async function initI18n(savedLocale, { kept = null, keep = () => {} } = {}) {
  let chosen = LOCALE_IDS.includes(savedLocale) ? savedLocale : browserLocale();
  if (!chosen) {
    let country = keptCountry(kept);
    if (!country) {
      country = await lookupCountry();
      if (country) keep({ country, at: Date.now() });
    }
    chosen = localeOfCountry(country);
  }
  await setLocale(chosen || 'en', { silent: true });
  return chosen || 'en';
}
