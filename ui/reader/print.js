// Printing: Ctrl+P and the top bar's Print open the desktop's print dialog through the host, which
// prints the chosen pages from the document itself (never from the screen's pictures). A document
// whose permissions forbid printing says so instead.

import * as book from "./book.js";
import { invoke, hostMode } from "./host.js";
import { pdfjs } from "./engine.js";
import { showToast } from "./toast.js";
import { t } from "../i18n.js";
import { currentPageNum } from "./view.js";

/** Whether the document on screen lets itself be printed (no permissions at all: it does). */
export async function printAllowed(doc = book.pdfDoc()) {
  if (!doc) return false;
  const permissions = await doc.getPermissions().catch(() => null);
  if (!Array.isArray(permissions)) return true;
  const flags = pdfjs()?.PermissionFlag ?? { PRINT: 0x04, PRINT_HIGH_QUALITY: 0x800 };
  return permissions.includes(flags.PRINT) || permissions.includes(flags.PRINT_HIGH_QUALITY);
}

/** Prints the document on screen; answers "printed", "cancelled", "not allowed" or "failed". */
export async function printDocument() {
  const doc = book.pdfDoc();
  const handle = book.docSource()?.handle;
  if (!doc || !book.heldIsShown() || !hostMode() || handle === undefined) return "failed";
  if (!(await printAllowed(doc))) {
    showToast(t("printNotAllowed"));
    return "not allowed";
  }
  try {
    return await invoke("window.print", { handle, page: currentPageNum(), title: book.docName() ?? "" });
  } catch (err) {
    console.warn("printing failed", err);
    showToast(t("printFailed"));
    return "failed";
  }
}
