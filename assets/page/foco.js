// Keyboard focus across redraws and in the dialogs. Parts of the page are
// drawn again as a whole (innerHTML); the control the user was on is then a
// new element, so it is found again by a key that survives the redraw.

const FOCUSABLE = "input:not([type=hidden]):not([disabled]),select:not([disabled]),textarea:not([disabled])," +
  "button:not([disabled]),a[href],[data-action],[data-change],[tabindex]:not([tabindex='-1'])";

// What identifies a control from one drawing to the next: its id, else its
// kind, what it does (its data attributes) and its label.
function focusSig(el) {
  if (el.id) return "#" + el.id;
  return el.tagName + "|" + JSON.stringify(Object.entries(el.dataset)) + "|" +
    (el.getAttribute("aria-label") || "") + "|" + (el.type || "");
}

function focusables(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter(canFocus);
}

// Every control, whether or not it can take the focus now (disabled, hidden).
const CONTROLS = "input,select,textarea,button,a,[data-action],[data-change],[tabindex]";

// A control that Tab can reach now: not disabled, not inert, shown. A place
// of rest (data-rest, below) is no Tab stop, yet keeps the focus put there.
function canFocus(el) {
  return (el.matches("[data-rest]") || (el.matches(FOCUSABLE) && el.tabIndex >= 0)) && !el.disabled &&
    !el.closest("[inert]") && el.getClientRects().length > 0;
}

// The control with key `sig` (the n-th of those with it) in `root`, or null.
function controlBySig(root, sig, n, all) {
  const same = [...root.querySelectorAll(all ? CONTROLS : FOCUSABLE)].filter(x => focusSig(x) === sig && (all || canFocus(x)));
  return same[Math.min(n, same.length - 1)] || null;
}

// Where the focus is inside `root` (null when elsewhere): the control's key,
// which of the controls with that key it is, the caret, and the way down
// from `root` to it, where its list or section is found again when the
// control itself is gone.
function focusMark(root) {
  const el = document.activeElement;
  if (!el || el === document.body || !root || !root.contains(el)) return null;
  const sig = focusSig(el);
  const same = [...root.querySelectorAll(FOCUSABLE)].filter(x => focusSig(x) === sig);
  // A place of rest (a list, a section) with no id of its own is found
  // again by its place, not by a key that other sections share.
  const rest = !el.id && el.tabIndex < 0;
  const mark = { sig: sig, n: Math.max(0, same.indexOf(el)), start: null, end: null, dir: null,
    rest: rest, up: [], path: [] };
  for (let x = rest ? el : el.parentElement; x && x !== root && root.contains(x); x = x.parentElement) {
    mark.up.push(x);
    mark.path.unshift({ tag: x.tagName, cls: x.className, i: [...x.parentElement.children].indexOf(x) });
  }
  try {
    if (typeof el.selectionStart === "number") {
      mark.start = el.selectionStart;
      mark.end = el.selectionEnd;
      mark.dir = el.selectionDirection;
    }
  } catch (e) {
    // Number fields have no caret to keep.
  }
  return mark;
}

// The element around where the marked control was, after a redraw: the
// nearest of its old ancestors still drawn, else the same place drawn anew
// (as deep as the way down from `root` still leads), else `root`.
function markNear(root, mark) {
  const kept = mark.up.find(x => x.isConnected && root.contains(x));
  let at = root;
  for (const step of mark.path) {
    const x = at.children[step.i];
    if (!x || x.tagName !== step.tag || x.className !== step.cls) break;
    at = x;
  }
  if (!kept) return at;
  return kept.contains(at) ? at : kept;
}

// Puts the focus back on the control of `mark` in `root`, with its caret;
// false when the focus moved elsewhere meanwhile. One rule for a control
// that cannot: a control that turns busy stays itself (aria-disabled, see
// busyAction) and keeps the focus (drawn in place, the same element: the
// same data-slot); one that went away or turned off leaves it on a
// place of rest in its list or section (restPlace), which does nothing on
// Enter or Space: never a neighbouring control, where a second press would
// act on something else, and never the body.
function focusBack(root, mark) {
  if (!mark || !root) return false;
  const now = document.activeElement;
  // Left alone: the focus the user (or the page) has put elsewhere; not a
  // place of rest around `root` where it waited while `root` was redrawn.
  const parked = now && now.tabIndex < 0 && now !== root && now.contains(root);
  if (now && now !== document.body && now.isConnected && now.getClientRects().length && !now.closest("[inert]") && !parked) return false;
  const el = mark.rest ? null : controlBySig(root, mark.sig, mark.n, true);
  if (!el || !canFocus(el)) {
    const place = restPlace(el && el.isConnected ? el : markNear(root, mark));
    if (now === place) return true;
    if (place) place.focus({ preventScroll: true });
    return document.activeElement === place;
  }
  if (el !== now) el.focus({ preventScroll: true });
  if (mark.start !== null) {
    try { el.setSelectionRange(mark.start, mark.end, mark.dir || "none"); } catch (e) {}
  }
  return document.activeElement === el;
}

// Redraws `root` with `draw` and keeps the user's place in it.
function keepFocus(root, draw) {
  const mark = focusMark(root);
  draw();
  if (mark) focusBack(root, mark);
}

// ---- drawing in place ------------------------------------------------------

// Draws `html` into `root` changing only what differs from what shows. An
// element drawn again (the same tag and key) keeps its node, so the focus on
// it and a press held on it (mouse down before a redraw, up after it) stay
// on the same control. Wrap it in keepFocus for the controls that go.
function patchHtml(root, html) {
  const t = document.createElement("template");
  t.innerHTML = html;
  patchChildren(root, t.content);
}

// What makes two drawings one element: its tag and id, else its place
// (data-slot, shared by the controls drawn there in turn), else what it does
// (its data attributes).
function patchKey(n) {
  if (n.nodeType !== Node.ELEMENT_NODE) return "#" + n.nodeType;
  if (n.id) return n.tagName + "#" + n.id;
  if (n.dataset.slot) return n.tagName + "@" + n.dataset.slot;
  return n.tagName + "|" + JSON.stringify(Object.entries(n.dataset));
}

function patchChildren(into, from) {
  let old = into.firstChild;
  for (const n of [...from.childNodes]) {
    const key = patchKey(n);
    let m = old;
    while (m && patchKey(m) !== key) m = m.nextSibling;
    if (!m) {
      into.insertBefore(n, old);
      continue;
    }
    while (old !== m) {
      const next = old.nextSibling;
      old.remove();
      old = next;
    }
    patchNode(m, n);
    old = m.nextSibling;
  }
  while (old) {
    const next = old.nextSibling;
    old.remove();
    old = next;
  }
}

function patchNode(m, n) {
  if (m.nodeType !== Node.ELEMENT_NODE) {
    if (m.nodeValue !== n.nodeValue) m.nodeValue = n.nodeValue;
    return;
  }
  for (const a of [...m.attributes]) if (!n.hasAttribute(a.name)) m.removeAttribute(a.name);
  for (const a of n.attributes) if (m.getAttribute(a.name) !== a.value) m.setAttribute(a.name, a.value);
  // Drawn off (a job of its runs): it stays off when its press's answer
  // comes (busyAction turns on only what it turned off itself).
  if (n.getAttribute("aria-disabled") === "true") BUSY_OFF.delete(m);
  // Filled by its own code after the drawing: what it holds stays.
  if (!m.hasAttribute("data-own")) patchChildren(m, n);
  // A field shows what was drawn, except under the user's typing.
  if (m === document.activeElement) return;
  if (m.tagName === "INPUT" && m.type !== "file") {
    if (m.value !== n.value) m.value = n.value;
    if (m.checked !== n.checked) m.checked = n.checked;
  } else if (m.tagName === "TEXTAREA" || m.tagName === "SELECT") {
    if (m.value !== n.value) m.value = n.value;
  }
}

// ---- dialogs ---------------------------------------------------------------

// Shows the dialog `id` with `html` as its content.
function dlgOpen(id, html, wide) {
  const m = $(id);
  const d = m.querySelector(".dlg");
  d.classList.toggle("wide", !!wide);
  d.innerHTML = html;
  m.classList.add("on");
}

function dlgClose(id) { $(id).classList.remove("on"); }

// Each dialog: its element and how to tell that it shows, the one on top
// first. Opening one takes the focus (its first field, else its main
// button), Tab stays inside, and closing it gives the focus back to what
// opened it (focusReturn), unless the user has put the focus somewhere else
// meanwhile (a click beside the music menu).
const DIALOGS = [
  { sel: "#askmodal", shown: el => el.classList.contains("on") },
  { sel: "#upover", shown: el => el.classList.contains("on") },
  { sel: "#pubmodal", shown: el => el.classList.contains("on") },
  { sel: "#credmodal", shown: el => el.classList.contains("on") },
  { sel: "#srchmodal", shown: el => el.classList.contains("on") },
  { sel: "#libmodal", shown: el => el.classList.contains("on") },
  { sel: "#donPick", shown: el => !el.classList.contains("hide") && !!el.firstChild },
  { sel: "#musmenu", shown: el => !el.classList.contains("hide") && !!el.firstChild },
];
const DLG_STATE = new Map();  // selector -> {el, shown, open, opener}

// The dialog on top, or null.
function dlgTop() {
  for (const d of DIALOGS) {
    const el = $(d.sel);
    if (el && d.shown(el)) return el;
  }
  return null;
}

function dlgFirst(box) {
  const all = focusables(box);
  const chosen = all.find(el => el.hasAttribute("data-first"));
  if (chosen) return chosen;
  const field = all.find(el => /^(INPUT|SELECT|TEXTAREA)$/.test(el.tagName) && el.type !== "checkbox" && el.type !== "range");
  return field || all.find(el => el.classList.contains("pri")) || all[0] || null;
}

function dlgTakeFocus(box) {
  if (box.contains(document.activeElement)) return;
  const el = dlgFirst(box);
  if (el) el.focus();
  else {
    const d = box.querySelector(".dlg") || box;
    d.setAttribute("tabindex", "-1");
    d.focus();
  }
}

// ---- where the focus goes when something closes ------------------------------

// A place that does nothing on a key, where the focus rests when the
// control that held it (or a dialog, a bar, a menu that held it) goes away
// or turns off: the nearest one marked data-rest around `near` (the
// editor's summary for a control of the editor), else the nearest list or
// section around it, made a place of rest (tabindex=-1) for the purpose,
// else the content. Never a neighbouring control: one that edits would
// take the next Enter.
const REST_AROUND = ".card, section, .list, .tiles, .dirtiles, .jobs, .savebar, .conflictbar, [role=list], [role=group]";

function restPlace(near) {
  for (let el = near && near.isConnected ? near : null; el && el !== document.body; el = el.parentElement) {
    if (!el.getClientRects().length || el.closest("[inert]")) continue;
    if (el.matches("[data-rest]")) return el;
    const inside = [...el.querySelectorAll("[data-rest]")].find(x => x.getClientRects().length);
    if (inside) return inside;
    if (el.matches(REST_AROUND)) {
      if (!el.hasAttribute("tabindex")) el.setAttribute("tabindex", "-1");
      if (el.tabIndex < 0) return el;
    }
  }
  return $("main.content");
}

function focusRest(near, scroll) {
  const place = restPlace(near);
  if (!place) return;
  place.focus({ preventScroll: true });
  if (scroll) place.scrollIntoView({ block: "nearest" });
}

// A control about to go with what it removes (the ✕ of a row, a tile, a
// channel): the focus on it rests at once on its list or section, so that
// no redraw takes the control drawn next in its place (the next row's ✕,
// with the same number) for it.
function focusLeaves(el) {
  if (el && el.contains(document.activeElement)) focusRest(el.parentElement);
}

// The same rule for every control that goes while it holds the focus,
// whatever took it away (a redraw that keeps no mark, a card that closes,
// a control turned off): when the focus has fallen to the body, it goes to
// a place of rest around where the control was. The page's dialogs give
// it back to their opener themselves. A click elsewhere puts the focus
// where the user wants it: then nothing is done.
let FOCUS_AT = null;  // the element that took the focus last, and its ancestors
document.addEventListener("focusin", e => {
  const up = [];
  for (let x = e.target.parentElement; x && x !== document.body; x = x.parentElement) up.push(x);
  FOCUS_AT = { el: e.target, up: up };
}, true);
document.addEventListener("pointerdown", () => { FOCUS_AT = null; }, true);

function focusGuard() {
  const now = document.activeElement;
  const at = FOCUS_AT;
  if (!at) return;
  if (now && now !== document.body && (now !== at.el || now.getClientRects().length)) return;
  if (at.el.isConnected && at.el.getClientRects().length && (canFocus(at.el) || at.el.tabIndex < 0)) return;
  if (DIALOGS.some(d => { const box = $(d.sel); return box && (box.contains(at.el) || at.up.includes(box)); })) return;
  FOCUS_AT = null;
  focusRest(at.el.isConnected ? at.el : at.up.find(x => x.isConnected));
}
new MutationObserver(focusGuard).observe(document.body, { childList: true, subtree: true, attributes: true,
  attributeFilter: ["class", "hidden", "disabled", "style", "inert"] });

// Who opened what is about to take the focus: the control with the focus
// now, noted so that it can be found again after a redraw, with the
// opener of the dialog it stands in (`outer`), which takes its place when
// that dialog has gone too.
function openerNow(outer) {
  const el = document.activeElement;
  if (!el || el === document.body) return outer || null;
  return { el: el, mark: focusMark(document.body), near: el.parentElement, outer: outer || null };
}

// Gives the focus back to `opener`: the control itself, else the same
// control drawn anew, else the opener of the dialog it stood in, else a
// place of rest near where it was.
function focusReturn(opener) {
  let near = null;
  for (let o = opener; o; o = o.outer) {
    if (o.el.isConnected && canFocus(o.el)) { o.el.focus(); return; }
    const same = o.mark && controlBySig(document.body, o.mark.sig, o.mark.n, false);
    if (same) { same.focus(); return; }
    if (!near && o.near && o.near.isConnected) near = o.near;
  }
  focusRest(near);
}

function dlgWatch() {
  for (const d of DIALOGS) {
    const el = $(d.sel);
    if (el) DLG_STATE.set(d.sel, { el: el, shown: d.shown, open: d.shown(el), opener: null });
  }
  // All dialogs are looked at together, so that one closing as another
  // opens (the search's link to the libraries) hands its opener on.
  const check = () => {
    const opened = [], closed = [];
    for (const st of DLG_STATE.values()) {
      const open = st.shown(st.el);
      if (open && !st.open) opened.push(st);
      else if (!open && st.open) closed.push(st);
      st.open = open;
    }
    const from = document.activeElement;
    for (const st of opened) {
      const left = closed.find(c => c.el.contains(from)) || (from === document.body || !from ? closed[0] : null);
      const holder = [...DLG_STATE.values()].find(o => o !== st && o.open && !opened.includes(o) && o.el.contains(from));
      if (left) st.opener = left.opener;
      else if (st.el.contains(from)) st.opener = null;
      else st.opener = openerNow(holder ? holder.opener : null);
      if (!st.el.getAttribute("role")) st.el.setAttribute("role", "dialog");
      st.el.setAttribute("aria-modal", "true");
    }
    let back = null;
    for (const st of closed) {
      if (!back) back = st.opener;
      st.opener = null;
    }
    const top = dlgTop();
    if (top) {
      // A dialog closed over another one: back to the control of the one
      // below that opened it. Else (opened, or new content in the dialog
      // on top, one question after another) the focus goes into it.
      if (back && back.el.isConnected && top.contains(back.el) && canFocus(back.el) && !top.contains(document.activeElement)) back.el.focus();
      if (!top.contains(document.activeElement)) dlgTakeFocus(top);
      return;
    }
    if (!closed.length) return;
    const now = document.activeElement;
    if (now && now !== document.body && now.isConnected && !closed.some(c => c.el.contains(now)) && now.getClientRects().length) return;
    focusReturn(back);
  };
  const watch = new MutationObserver(check);
  for (const st of DLG_STATE.values()) watch.observe(st.el, { attributes: true, attributeFilter: ["class"], childList: true, subtree: true });
  // Tab and Shift+Tab go round the controls of the dialog on top.
  document.addEventListener("keydown", e => {
    if (e.key !== "Tab") return;
    const box = dlgTop();
    if (!box) return;
    const all = focusables(box);
    if (!all.length) { e.preventDefault(); return; }
    const i = all.indexOf(document.activeElement);
    if (i < 0) { e.preventDefault(); (e.shiftKey ? all[all.length - 1] : all[0]).focus(); }
    else if (!e.shiftKey && i === all.length - 1) { e.preventDefault(); all[0].focus(); }
    else if (e.shiftKey && i === 0) { e.preventDefault(); all[all.length - 1].focus(); }
  }, true);
}

// ---- a question before an act ----------------------------------------------

// Asks `question` before an act that throws the user's work away (or does
// something big) in the page's own dialog: the browser's own puts its focus
// on the act, so a second Enter does it. Here the focus starts on
// «Cancelar», which keeps everything, as do Escape and a click beside the
// dialog; only the act's own button (`act`, its name) goes on. Resolves to
// true for the act. A question asked while another shows is answered no.
let ASKING = null;

function ask(question, act) {
  if (ASKING) return Promise.resolve(false);
  return new Promise(resolve => {
    ASKING = resolve;
    dlgOpen("#askmodal", '<p id="askText" class="asktext">' + esc(question) + "</p>" +
      '<div class="btns end"><button class="btn" data-first data-action="askNo">Cancelar</button>' +
      '<button class="btn red" data-action="askYes">' + esc(act) + "</button></div>");
  });
}

function askEnd(yes) {
  const done = ASKING;
  if (!done) return;
  ASKING = null;
  dlgClose("#askmodal");
  done(yes);
}

bindActions($("#askmodal"), { askNo: () => askEnd(false), askYes: () => askEnd(true) });
$("#askmodal").addEventListener("click", e => { if (e.target === $("#askmodal")) askEnd(false); });
$("#askmodal").addEventListener("keydown", e => {
  if (e.key !== "Escape") return;
  e.stopPropagation();
  askEnd(false);
});
