// Lectorn — the language-request mail and the support link.
//
// Builds the language-request mail and hands it to the user's mail program (after copying it to
// the clipboard). Knows nothing of the reader: texts and reactions come in as arguments.

// The three outreach settings, kept together. The mailbox must equal the address shown by
// `langRequestHint` in every catalogue (ui/locales/*.json).
export const OUTREACH = Object.freeze({
  mailbox: 'languages@lectorn.app',
  siteDomain: 'lectorn.app',
  supportUrl: 'https://lectorn.app/support',
});

export const LANG_REQUEST_MAIL = OUTREACH.mailbox;
export const SITE_DOMAIN = OUTREACH.siteDomain;
export const SUPPORT_URL = OUTREACH.supportUrl;
export const APP_VERSION = '2.6.0';

const trimText = (v) => String(v ?? '').trim();

export function buildLangRequestMessage(language, note, uiLocale) {
  const lines = [
    '[Lectorn / ' + SITE_DOMAIN + ' — language request]',
    'Desired language: ' + trimText(language),
    'Current UI: ' + String(uiLocale ?? ''),
    'App version: ' + APP_VERSION,
  ];
  const n = trimText(note);
  if (n) lines.push('Note: ' + n);
  return lines.join('\n');
}

export function buildLangRequestMailto(subject, message) {
  return 'mailto:' + LANG_REQUEST_MAIL
    + '?subject=' + encodeURIComponent(subject)
    + '&body=' + encodeURIComponent(message);
}

export async function submitLangRequest({
  language, note, uiLocale, mailSubject, onEmpty, onDone, persist,
} = {}) {
  const lang = trimText(language);
  if (!lang) {
    if (typeof onEmpty === 'function') onEmpty();
    return false;
  }
  const noteText = trimText(note);
  const message = buildLangRequestMessage(lang, noteText, uiLocale);
  if (typeof persist === 'function') {
    persist({ lang, note: noteText, ui: uiLocale, ts: Date.now() });
  }
  try {
    if (typeof navigator !== 'undefined' && navigator.clipboard && navigator.clipboard.writeText) {
      await navigator.clipboard.writeText(message);
    }
  } catch {
    // clipboard refused or unavailable: ignored
  }
  const subject = mailSubject ?? ('Lectorn language request: ' + lang);
  const url = buildLangRequestMailto(subject, message);
  try {
    window.location.href = url;
  } catch (err) {
    console.warn('lang request mailto failed', err);
  }
  if (typeof onDone === 'function') onDone();
  return true;
}
