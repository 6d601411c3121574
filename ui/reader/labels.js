// The texts that depend on state (the mode buttons, the zoom) and the change of language.

import { els } from "./dom.js";
import { t, setLocale, getLocale, fillLangSelect, applyI18n } from "../i18n.js";
import { setSetting } from "./store.js";
import { isPreSpread } from "./book.js";
import { turnStyle } from "./turn.js";
import { pageTone } from "./tone.js";
import { spreadActive } from "./view.js";
import { rotationDeg, rotateLabelKey } from "./rotation.js";
import { zoomShown } from "./zoom.js";
import { refreshMonitorButton } from "./displays.js";
import { renderBookmarkPanel, refreshJumpTotal } from "./panels.js";
import { renderRecents } from "./recents.js";
import { showFindCount } from "./find.js";

export function applyTurnStyleLabel() {
  els.btnTurnStyle.textContent = t(turnStyle() === "curl" ? "turnCurl" : "turnSlide");
}

export function applyToneLabel() {
  els.btnTone.textContent = t(TONE_KEYS[pageTone()]);
}

export const TONE_KEYS = Object.freeze({ drawn: "toneDrawn", sepia: "toneSepia", night: "toneNight" });

export function applySpreadLabel() {
  const btn = els.btnSpread;
  btn.disabled = isPreSpread();
  btn.title = t(isPreSpread() ? "preSpreadBtnTitle" : "btnSpreadTitle");
  btn.textContent = t(spreadActive() ? "dualPage" : "singlePage");
}

export function applyRotateLabel() {
  els.btnRotate.textContent = t(rotateLabelKey(rotationDeg()));
}

export function updateZoomLabel(zoom = zoomShown()) {
  els.btnZoomReset.textContent = t("zoomLabel", { pct: Math.round(zoom * 100) });
}

export function refreshDynamicLabels() {
  applyI18n();
  applyTurnStyleLabel();
  applyToneLabel();
  applySpreadLabel();
  applyRotateLabel();
  updateZoomLabel();
  refreshMonitorButton().catch((err) => console.warn("refreshMonitorButton", err));
}

let changeSeq = 0;

/** Changes the interface language; when changes overlap, the latest one wins. */
export async function changeLocale(loc) {
  const mine = ++changeSeq;
  try {
    await setLocale(loc);
  } catch (err) {
    console.error("change locale failed", err);
    return;
  }
  if (mine !== changeSeq) return;
  setSetting("locale", loc);
  syncLangSelects(getLocale());
  refreshDynamicLabels();
  renderBookmarkPanel();
  renderRecents();
  showFindCount();
  // the jump box keeps its place and what is typed; only its words change
  refreshJumpTotal();
}

export function syncLangSelects(loc) {
  if (els.langSelect) fillLangSelect(els.langSelect, loc);
}

export function setupLangSelects() {
  if (!els.langSelect) return;
  fillLangSelect(els.langSelect, getLocale());
  els.langSelect.addEventListener("change", () => changeLocale(els.langSelect.value));
}
