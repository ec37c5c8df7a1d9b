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
