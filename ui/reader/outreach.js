// Reaching the people who make the reader: the language request box and the support page.

import { els } from "./dom.js";
import { hostMode, invoke } from "./host.js";
import { appendLimited } from "./store.js";
import { t, getLocale } from "../i18n.js";
import { submitLangRequest, SUPPORT_URL } from "../lang-request.js";
import { showToast } from "./toast.js";
import { focusReader } from "./view.js";

const LANG_REQUEST_LIMIT = 50;

export const isLangRequestField = (el) => el === els.langRequestInput || el === els.langRequestNote;
export const langRequestOpen = () => !els.langRequestBox.classList.contains("closed");

export function openLangRequestBox() {
  els.langRequestInput.value = "";
  els.langRequestNote.value = "";
  els.langRequestBox.classList.remove("closed");
  els.langRequestInput.focus();
}

// A hidden field would keep the keyboard: the reader takes the focus back when the box closes.
export function closeLangRequestBox() {
  els.langRequestBox.classList.add("closed");
  if (isLangRequestField(document.activeElement)) {
    document.activeElement.blur();
    focusReader();
  }
}

export function handleLangRequestKey(event) {
  if (event.key === "Enter" && event.target === els.langRequestInput) {
    event.preventDefault();
    // A held Enter repeats; only the first press sends.
    if (!event.repeat) sendLangRequest();
  } else if (event.key === "Escape") {
    closeLangRequestBox();
  }
}

export function persistLangRequest(entry) {
  appendLimited("langRequests", entry, LANG_REQUEST_LIMIT);
}

let sending = false;

export async function sendLangRequest() {
  if (sending || !langRequestOpen()) return;
  sending = true;
  const language = els.langRequestInput.value;
  try {
    return await submitLangRequest({
      language,
      note: els.langRequestNote.value,
      uiLocale: getLocale(),
      mailSubject: t("langRequestMailSubject", { lang: language.trim() }),
      onEmpty: () => showToast(t("langRequestEmpty")),
      onDone: () => {
        closeLangRequestBox();
        showToast(t("langRequestSent"), 3400);
      },
      persist: persistLangRequest,
    });
  } finally {
    sending = false;
  }
}

export async function openSupportUrl() {
  if (hostMode()) {
    try {
      await invoke("opener.open_url", { url: SUPPORT_URL });
      return;
    } catch (err) {
      console.error("open support url failed", err);
    }
  }
  globalThis.open(SUPPORT_URL, "_blank", "noopener,noreferrer");
}

export function setupLangRequest() {
  for (const btn of [els.btnLangRequest, els.btnLangRequestStart]) {
    btn.addEventListener("click", () => openLangRequestBox());
  }
  els.btnLangRequestSubmit.addEventListener("click", () => {
    sendLangRequest();
  });
  els.btnLangRequestClose.addEventListener("click", () => closeLangRequestBox());
  els.langRequestBox.addEventListener("click", (event) => {
    if (event.target === els.langRequestBox) closeLangRequestBox();
  });
}

export function setupSupport() {
  for (const btn of [els.btnSupport, els.btnSupportStart]) {
    btn.addEventListener("click", () => {
      openSupportUrl();
    });
  }
}
