// Links inside a page: what a link annotation leads to, which addresses may leave the reader and
// in what form, what counts as a click, and the history of places left by following links. Pure;
// links.js acts on the answers.

import { spreadStart, turnTarget } from "./spread.js";

export const HISTORY_LIMIT = 20;
// A press that moves further than this before the button comes up is a drag, not a click.
export const CLICK_SLOP_PX = 4;

// C0 and C1 control characters and DEL.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
// eslint-disable-next-line no-control-regex
const CONTROL_RUNS = /[\u0000-\u001f\u007f-\u009f]+/g;
// eslint-disable-next-line no-control-regex
const CONTROL_BUT_LINES = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g;
const SCHEME = /^([a-z][a-z0-9+.-]*):/i;
// One address: no spaces, no second "@", nothing that separates addresses or starts a header.
const MAIL_ADDRESS = /^[^\s@,;:<>()[\]\\"]+@[^\s@,;:<>()[\]\\"/?#&=]+$/;
const MAIL_ADDRESS_MAX = 254;

// The named actions of a link that the reader follows.
export const NAMED_ACTIONS = Object.freeze(["NextPage", "PrevPage", "FirstPage", "LastPage", "GoBack", "GoForward"]);

const decode = (text) => {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
};

/**
 * The mailto address handed to the mail program: only the address, the subject and the body of
 * the link, rebuilt; copies, blind copies, attachments and any other field are dropped. Null for
 * an address that is missing, malformed, more than one, or holds control characters.
 */
export function sanitizeMailto(raw) {
  if (typeof raw !== "string" || !/^mailto:/i.test(raw)) return null;
  const rest = raw.slice("mailto:".length).split("#")[0];
  const q = rest.indexOf("?");
  const toPart = q < 0 ? rest : rest.slice(0, q);
  const fields = new Map();
  for (const pair of (q < 0 ? "" : rest.slice(q + 1)).split("&")) {
    const eq = pair.indexOf("=");
    if (eq <= 0) continue;
    const name = decode(pair.slice(0, eq))?.toLowerCase();
    const value = decode(pair.slice(eq + 1));
    if (name === undefined || value === null) return null;
    if (!fields.has(name)) fields.set(name, value);
  }
  const address = decode(toPart === "" ? fields.get("to") ?? "" : toPart);
  if (address === null || CONTROL.test(address)) return null;
  const trimmed = address.trim();
  if (trimmed.length > MAIL_ADDRESS_MAX || !MAIL_ADDRESS.test(trimmed)) return null;
  const at = trimmed.lastIndexOf("@");
  let url = `mailto:${encodeURIComponent(trimmed.slice(0, at))}@${encodeURIComponent(trimmed.slice(at + 1))}`;
  const subject = (fields.get("subject") ?? "").replace(CONTROL_RUNS, " ").trim();
  const body = (fields.get("body") ?? "").replace(/\r\n?/g, "\n").replace(CONTROL_BUT_LINES, "");
  const params = [];
  if (subject) params.push(`subject=${encodeURIComponent(subject)}`);
  if (body) params.push(`body=${encodeURIComponent(body)}`);
  if (params.length) url += `?${params.join("&")}`;
  return url;
}

/**
 * The address an external link may be handed to the user's programs with: an absolute http or
 * https URL (normalised), or a mailto link reduced to address, subject and body. Null for every
 * other scheme (file:, javascript:, data:, a program's own scheme), a relative address, or an
 * address with control characters.
 */
export function externalUrl(raw) {
  if (typeof raw !== "string") return null;
  const text = raw.trim();
  if (!text || CONTROL.test(text)) return null;
  const scheme = text.match(SCHEME)?.[1].toLowerCase();
  if (scheme === "mailto") return sanitizeMailto(text);
  if (scheme !== "http" && scheme !== "https") return null;
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if ((url.protocol !== "http:" && url.protocol !== "https:") || !url.hostname) return null;
  return url.href;
}

/**
 * What a PDF.js link annotation leads to: {kind: "dest", dest} (a place in the document, explicit
 * or named), {kind: "action", action} (a named action such as NextPage), {kind: "web", url} (an
 * address for the user's programs), {kind: "refused"} (a link that is never followed: another
 * scheme, a script, a file, or no target at all), or null for an annotation that is not a link.
 */
export function linkTarget(annotation) {
  if (!annotation || annotation.subtype !== "Link") return null;
  const { dest, action, unsafeUrl, url } = annotation;
  if ((typeof dest === "string" && dest !== "") || (Array.isArray(dest) && dest.length > 0)) {
    return { kind: "dest", dest };
  }
  if (NAMED_ACTIONS.includes(action)) return { kind: "action", action };
  if (typeof unsafeUrl === "string" || typeof url === "string") {
    // PDF.js makes "www.example.org" into an http address; the raw one comes first.
    const web = externalUrl(unsafeUrl) ?? externalUrl(url);
    return web ? { kind: "web", url: web } : { kind: "refused" };
  }
  // A script, an attachment, a layer switch or nothing at all: a link still, never followed.
  return { kind: "refused" };
}

/** The text shown for a web or mail address: its readable form. */
export function addressLabel(url) {
  const readable = url.startsWith("mailto:") ? decode(url) ?? url : (() => {
    try {
      return decodeURI(url);
    } catch {
      return url;
    }
  })();
  return readable.replace(CONTROL_RUNS, " ");
}

/**
 * Whether a click follows a link: a real click (not one made by a script) with the primary
 * button, whose press (x, y, button at mouse down) did not move into a drag.
 */
export function isPlainClick(press, event, slop = CLICK_SLOP_PX) {
  if (!press || !event?.isTrusted || event.button !== 0 || press.button !== 0) return false;
  return Math.hypot(event.clientX - press.x, event.clientY - press.y) <= slop;
}

/**
 * How the reader goes from the view holding page `from` to page `to`: 0 when `to` is already on
 * screen, 1 or -1 when it is the next or previous view (a turn), "show" otherwise.
 */
export function pageMove(from, to, spread) {
  const here = spreadStart(from, spread);
  const there = spreadStart(to, spread);
  if (there === here) return 0;
  if (there === turnTarget(here, 1, spread)) return 1;
  if (there === turnTarget(here, -1, spread)) return -1;
  return "show";
}

/**
 * The places left by following links, newest last, at most `limit`; going back keeps the place
 * left for going forward again. Following a link after going back forgets the way forward.
 */
export function createHistory(limit = HISTORY_LIMIT) {
  let back = [];
  let ahead = [];
  // The same place twice in a row is kept once.
  const keep = (list, place) => {
    if (list.at(-1) === place) return;
    list.push(place);
    if (list.length > limit) list.splice(0, list.length - limit);
  };
  return {
    /** A link was followed away from `place`. */
    leave(place) {
      keep(back, place);
      ahead = [];
    },
    /** The place to go back to from `current` (kept for forward), or null. */
    back(current) {
      if (back.length === 0) return null;
      keep(ahead, current);
      return back.pop();
    },
    /** The place to go forward to from `current` (kept for back), or null. */
    forward(current) {
      if (ahead.length === 0) return null;
      keep(back, current);
      return ahead.pop();
    },
    clear() {
      back = [];
      ahead = [];
    },
    entries: () => ({ back: [...back], ahead: [...ahead] }),
  };
}
