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
// which of the controls with that key it is, the caret, and the keys of the
// controls around it, where the focus goes when the control itself is gone.
function focusMark(root) {
  const el = document.activeElement;
  if (!el || el === document.body || !root || !root.contains(el)) return null;
  const sig = focusSig(el);
  const same = [...root.querySelectorAll(FOCUSABLE)].filter(x => focusSig(x) === sig);
  // Only the keyboard's focus (shown by its ring) is handed on to another
  // control: a mouse user's shortcuts keep working from the page.
  const mark = { sig: sig, n: Math.max(0, same.indexOf(el)), start: null, end: null, dir: null,
    slot: el.dataset.slot || null, after: [], before: [], keys: el.matches(":focus-visible") };
  const all = focusables(root);
  const at = all.indexOf(el);
  const near = x => ({ sig: focusSig(x), n: all.filter(y => focusSig(y) === focusSig(x)).indexOf(x) });
  if (at >= 0) {
    mark.after = all.slice(at + 1, at + 7).map(near);
    mark.before = all.slice(Math.max(0, at - 6), at).reverse().map(near);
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

// Puts the focus back on the control of `mark` in `root`; false when the
// focus moved elsewhere meanwhile or nothing is left to take it. With the
// keyboard's focus, a control that stays but cannot take the focus now
// (disabled, hidden) hands it to the next control after it, else the one
// before; one that is gone, to the control drawn in its place (the same
// data-slot), else to its nearest neighbour that is still there.
function focusBack(root, mark) {
  if (!mark || !root) return false;
  const now = document.activeElement;
  if (now && now !== document.body && now.isConnected && canFocus(now)) return false;
  let el = controlBySig(root, mark.sig, mark.n, true);
  if (el && !canFocus(el) && !mark.keys) return false;
  if (!el && mark.keys && mark.slot) el = [...root.querySelectorAll(CONTROLS)].find(x => x.dataset.slot === mark.slot) || null;
  if (el && !canFocus(el)) {
    el = controlNear(root, el);
    mark = Object.assign({}, mark, { start: null });
  }
  if (!el && mark.keys) {
    for (const near of mark.after.concat(mark.before)) {
      el = controlBySig(root, near.sig, near.n, false);
      if (el && !harmful(el)) break;
      el = null;
    }
    mark = Object.assign({}, mark, { start: null });
  }
  if (!el) return false;
  el.focus({ preventScroll: true });
  if (mark.start !== null) {
    try { el.setSelectionRange(mark.start, mark.end, mark.dir || "none"); } catch (e) {}
  }
  return document.activeElement === el;
}

// A control that throws work away (a running job's «✕ Cancelar», a red
// button): the focus is never handed to one, so a key pressed again on the
// spot where another control was cannot destroy anything.
function harmful(el) {
  return el.matches("[data-action=cancel], .btn.red");
}

// The control of `root` nearest to `from` (which cannot keep the focus) that
// may take it: the next one after it, else the one before; none that harms.
function controlNear(root, from) {
  const all = focusables(root).filter(x => x !== from && !from.contains(x) && !harmful(x));
  return all.find(x => from.compareDocumentPosition(x) & Node.DOCUMENT_POSITION_FOLLOWING) ||
    all.reverse().find(x => from.compareDocumentPosition(x) & Node.DOCUMENT_POSITION_PRECEDING) || null;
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

// A place that does nothing on a key, where the focus rests when what held
// it (a dialog, a bar, a menu) closes and the control that opened it is
// gone: the nearest one marked data-rest around `near` (the editor's
// summary for a control of the editor), else the content. Never a
// neighbouring control: one that edits would take the next Enter.
function restPlace(near) {
  for (let el = near && near.isConnected ? near : null; el && el !== document.body; el = el.parentElement) {
    if (el.matches("[data-rest]") && el.getClientRects().length) return el;
    const inside = [...el.querySelectorAll("[data-rest]")].find(x => x.getClientRects().length);
    if (inside) return inside;
  }
  return $("main.content");
}

function focusRest(near) {
  const place = restPlace(near);
  if (place) place.focus({ preventScroll: true });
}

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
