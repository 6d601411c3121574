// The password question: a document that needs a password asks for it in a small box, names
// the file, says so when the last password was wrong, and asks again until the user gives the
// right one or cancels. A newer open replaces the question.
//
// The password goes from the field to PDF.js and nowhere else: the field is emptied as soon as it
// is read, nothing keeps the text, and nothing writes it to the console, the host or the store.

import { els } from "./dom.js";
import { pdfjs } from "./engine.js";
import { focusReader } from "./view.js";

/** The open stands down: the user cancelled the question or a newer open replaced it. */
export class PasswordCancelled extends Error {
  constructor() {
    super("password question cancelled");
    this.name = "PasswordCancelled";
  }
}

// The asker whose question is on screen ({stop}), and how to give it the password while it waits
// for one.
let owner = null;
let answer = null;
// Loading tasks whose document needed a password: no thumbnail is made of those.
const lockedTasks = new WeakSet();

export const passwordBoxOpen = () => owner !== null;
export const isPasswordField = (el) => el === els.passwordInput;

/** True when the document could only be opened with a password. */
export const neededPassword = (doc) => Boolean(doc?.loadingTask) && lockedTasks.has(doc.loadingTask);

/**
 * Lets a document's loading task ask the user for its password. Answers { stopped, close }:
 * `stopped` rejects with PasswordCancelled once the user cancels, a newer open replaces the
 * question, or `wanted()` has turned false; close() takes this document's question off the screen
 * (the load has ended either way). A task that needs no password never shows the box.
 */
export function answerPasswords(task, name, wanted) {
  const stop = Promise.withResolvers();
  stop.promise.catch(() => {});
  const asker = { stop: () => stop.reject(new PasswordCancelled()) };
  task.onPassword = (updatePassword, reason) => {
    lockedTasks.add(task);
    if (!wanted()) return void asker.stop();
    const wrong = reason === pdfjs()?.PasswordResponses.INCORRECT_PASSWORD;
    ask(asker, name, wrong).then((password) => {
      if (wanted()) updatePassword(password);
      else asker.stop();
    });
  };
  return {
    stopped: stop.promise,
    close() {
      if (owner === asker) hide();
    },
  };
}

// Shows the question of `asker` (an older question of another open stands down); answers the
// password once the user gives one. A question that ends otherwise stops its asker instead.
function ask(asker, name, wrong) {
  if (owner && owner !== asker) hide();
  owner = asker;
  els.passwordName.textContent = name;
  els.passwordWrong.hidden = !wrong;
  els.passwordInput.value = "";
  els.passwordInput.readOnly = false;
  els.passwordBox.classList.remove("closed");
  els.passwordInput.focus();
  return new Promise((resolve) => {
    answer = resolve;
  });
}

// Ends the question on screen, also while PDF.js tries a password: its open stands down (once
// the load has ended, that changes nothing).
function hide() {
  const was = owner;
  owner = null;
  answer = null;
  els.passwordInput.value = "";
  els.passwordInput.readOnly = false;
  els.passwordWrong.hidden = true;
  els.passwordName.textContent = "";
  els.passwordBox.classList.add("closed");
  // A hidden field would keep the keyboard: the reader takes the focus back.
  if (els.passwordBox.contains(document.activeElement)) {
    document.activeElement.blur();
    focusReader();
  }
  was?.stop();
}

/** Closes the question unanswered: its open stands down and the reader stays as it was. */
export function cancelPassword() {
  if (owner) hide();
}

// The field is read once and emptied; it stays read-only while PDF.js tries the password, and
// opens again with the wrong-password note if it asks once more.
function submitPassword() {
  if (!answer) return;
  const password = els.passwordInput.value;
  if (password === "") {
    els.passwordInput.focus();
    return;
  }
  els.passwordInput.value = "";
  els.passwordInput.readOnly = true;
  const give = answer;
  answer = null;
  give(password);
}

const focusable = () => [els.passwordInput, els.btnPasswordOpen, els.btnPasswordCancel];

/**
 * Keys while the box is up: Escape cancels, Tab stays inside the box; Enter submits through the
 * form. Nothing else reaches the reader.
 */
export function handlePasswordKey(event) {
  if (event.key === "Escape") {
    event.preventDefault();
    cancelPassword();
  } else if (event.key === "Tab") {
    event.preventDefault();
    const list = focusable();
    const at = list.indexOf(document.activeElement);
    const next = at === -1 ? 0 : (at + (event.shiftKey ? list.length - 1 : 1)) % list.length;
    list[next].focus();
  }
}

export function setupPasswordBox() {
  els.passwordForm.addEventListener("submit", (event) => {
    event.preventDefault();
    submitPassword();
  });
  els.btnPasswordCancel.addEventListener("click", () => cancelPassword());
  // The question waits for an answer: a click beside the panel gives the field its focus back.
  els.passwordBox.addEventListener("click", (event) => {
    if (event.target === els.passwordBox) els.passwordInput.focus();
  });
}
