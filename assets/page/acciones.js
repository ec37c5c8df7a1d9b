// Clicks and changes reach each part's code through one listener on that
// part's element: a control names what it does in data-action (click),
// data-change or data-input, and the part's table of actions runs it with the
// control and the event. The innermost named control answers a click. The
// listeners capture, so that events which do not bubble reach them too.
function bindActions(root, table) {
  const kinds = { click: "action", change: "change", input: "input" };
  for (const [type, attr] of Object.entries(kinds)) {
    root.addEventListener(type, e => {
      const el = e.target.closest && e.target.closest("[data-" + attr + "]");
      if (!el || !root.contains(el)) return;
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
  if (!e.repeat) el.click();
});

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
