// Clicks and changes reach each part's code through one listener on that
// part's element: a control names what it does in data-action (click),
// data-change or data-input, and the part's table of actions runs it with the
// control and the event. The innermost named control answers a click. The
// listeners capture, so that events which do not bubble reach them too.
// A control shown off while it keeps the focus (aria-disabled: busy, or
// nothing to do now) does nothing.
function bindActions(root, table) {
  const kinds = { click: "action", change: "change", input: "input" };
  for (const [type, attr] of Object.entries(kinds)) {
    root.addEventListener(type, e => {
      const el = e.target.closest && e.target.closest("[data-" + attr + "]");
      if (!el || !root.contains(el)) return;
      if (el.getAttribute("aria-disabled") === "true") { if (type === "click") e.preventDefault(); return; }
      const name = el.dataset[attr];
      const fn = table[name];
      if (typeof fn === "function") fn(el, e);
    }, true);
  }
}

// Controls drawn as something other than a button (a clip row, a highlight, a
// link with no address) carry tabindex="0" and role="button", or role="link"
// when they open an address. Enter presses them as it presses a button or a
// link, and Space presses the buttons among them.
function pressable(el) {
  return el instanceof Element && !/^(BUTTON|INPUT|SELECT|TEXTAREA)$/.test(el.tagName) &&
    (el.getAttribute("role") === "button" || (el.getAttribute("role") === "link" && !el.hasAttribute("href")));
}

document.addEventListener("keydown", e => {
  const el = e.target;
  if (!pressable(el) || e.ctrlKey || e.altKey || e.metaKey) return;
  const space = e.key === " " && el.getAttribute("role") === "button";
  if (e.key !== "Enter" && !space) return;
  e.preventDefault();
  el.click();
});

// ---- each press once -------------------------------------------------------

// A key held down repeats. Where text is typed a repeat types again, and
// the moving keys move again (the caret, the play head, a slider, the
// focus); anywhere else a repeat would press the control under the focus
// again and again, and since a press often hands the focus on (a removed
// span's ✕ to the next ✕), a held key would run down a row of controls. So
// the page takes each press once, for every control alike: before any other
// handler sees it, a repeat that would press, toggle, choose or close is
// dropped, default action and all.
const KEY_MOVES = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", "Tab"]);
const NOT_TEXT = new Set(["button", "submit", "reset", "checkbox", "radio", "range", "color", "file", "image"]);

// Whether `el` takes typed text.
function typesText(el) {
  if (!(el instanceof Element)) return false;
  if (el.isContentEditable || el.tagName === "TEXTAREA") return !el.readOnly;
  return el.tagName === "INPUT" && !NOT_TEXT.has(el.type) && !el.readOnly && !el.disabled;
}

// Whether a repeat of the key `e` may do what the key does. In a text field
// the keys that type repeat (and the editing keys held with Ctrl); Enter
// repeats only where it types a new line (a text area), for in a one-line
// field it sends what was typed.
function repeatMayAct(e) {
  if (KEY_MOVES.has(e.key)) return true;
  const el = e.target;
  if (!typesText(el)) return false;
  if (e.key === "Enter") return el.tagName !== "INPUT";
  return e.key.length === 1 || e.key === "Backspace" || e.key === "Delete" || e.ctrlKey || e.metaKey;
}

// Space presses a button, a tick or a switch when it is let go, on the
// control under the focus then. Only the control that the press went down
// on may take it: a press that moved the focus while the key was held (a
// role=button pressed on the way down) presses nothing more on the way up.
let spaceDownOn = null;

window.addEventListener("keydown", e => {
  if (!e.repeat) {
    if (e.key === " ") spaceDownOn = e.target;
    return;
  }
  if (repeatMayAct(e)) return;
  e.preventDefault();
  e.stopImmediatePropagation();
}, true);

window.addEventListener("keyup", e => {
  if (e.key !== " ") return;
  const from = spaceDownOn;
  spaceDownOn = null;
  if (e.target !== from && !typesText(e.target)) {
    e.preventDefault();
    e.stopImmediatePropagation();
  }
}, true);

// Pictures that may be missing (a wave not drawn yet, a thumbnail gone) are
// marked data-drop and leave no broken-picture box: they go. Load errors do
// not bubble; the listener captures them on their way down.
document.addEventListener("error", e => {
  const el = e.target;
  if (el && el.tagName === "IMG" && el.hasAttribute("data-drop")) el.remove();
}, true);

// A finished video's buttons, wherever it is listed: the element around them
// holds the video's path in data-p.
function videoPath(el) { return el.closest("[data-p]").dataset.p; }

const VIDEO_ACTIONS = {
  play: el => playOut(videoPath(el)),
  folder: el => showFile(videoPath(el)),
  publish: el => AJUSTES.openPublish(el.dataset.net, videoPath(el)),
  studio: el => openUrl(videoPath(el)),
  cancel: el => TRABAJOS.cancel(el.closest("[data-id]").dataset.id),
};

// ---- work on its way --------------------------------------------------------

// A control that starts work (a video, an analysis, a download, a search, a
// save) is busy from its press until the answer of its request: shown off,
// yet still itself (aria-disabled keeps its label and the keyboard's focus),
// and a press on it, or on the same control drawn anew meanwhile (the same
// key, foco.js), does nothing. `work(el, e)` answers a promise of the answer.
const BUSY = new Set();  // keys of the controls whose work is on its way
const BUSY_OFF = new WeakSet();  // controls turned off here, on again at the answer

function busyControls(key) {
  return [...document.querySelectorAll("button,[data-action]")].filter(el => focusSig(el) === key);
}

// Shows the busy controls as busy, also those drawn again meanwhile.
function busyPaint() {
  for (const key of BUSY) {
    for (const el of busyControls(key)) {
      if (el.getAttribute("aria-busy") === "true") continue;
      el.setAttribute("aria-busy", "true");
      if (el.getAttribute("aria-disabled") !== "true") { el.setAttribute("aria-disabled", "true"); BUSY_OFF.add(el); }
    }
  }
}

const busyWatch = new MutationObserver(busyPaint);

function busyAction(work) {
  return (el, e) => {
    const key = focusSig(el);
    if (BUSY.has(key)) { if (e) e.preventDefault(); return undefined; }
    const answer = work(el, e);
    if (!answer || typeof answer.then !== "function") return answer;
    BUSY.add(key);
    busyPaint();
    busyWatch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["aria-busy"] });
    const done = () => {
      BUSY.delete(key);
      if (!BUSY.size) busyWatch.disconnect();
      for (const c of busyControls(key)) {
        if (c.getAttribute("aria-busy") !== "true") continue;
        c.removeAttribute("aria-busy");
        if (BUSY_OFF.has(c)) { c.removeAttribute("aria-disabled"); BUSY_OFF.delete(c); }
      }
    };
    answer.then(done, done);
    return answer;
  };
}
