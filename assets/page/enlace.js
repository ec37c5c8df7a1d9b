// Whether the program behind the page still answers. A failed request is
// checked once more by asking for the page itself; when that fails too, one
// line says so, the status pills turn unknown and the page's actions stop
// taking clicks until the program answers again. A program that answers with
// another token was started anew: this page's token no longer works, so the
// page is reloaded, or the reload is offered while something is not saved
// yet; either way the reload carries the user's place and unsaved work over.
// Only a program of this page's own installation (its data folder) is
// trusted so: another one that answers at this address later is not this
// page's program, and gets neither the reload nor the kept edits.

const LINK = { down: false, other: false, probing: false, probeT: null, reloading: false, since: 0, long: false,
  inst: null, run: null, learning: false, checking: false, was: null };
// After this long without an answer the program has likely come back on
// another port, which this page cannot follow.
const LINK_LONG_MS = 30000;
// A request without an answer after this long, and a check of the program
// that takes this long, count as a program that does not answer (it may
// hang, or be stopped). Measured by the browser's own timeouts.
const LINK_SLOW_MS = 4000;
// The tabs stay usable (moving around changes nothing); what acts does not.
const LINK_FROZEN = ["#sideUpd", "#navRef", "#quitBtn", "#updBar", "#jobs", ".foot",
  "#libmodal", "#srchmodal", "#donPick", "#musmenu"];
// Where the user types: typing asks nothing of the program, so the fields
// there stay typeable and keep the focus; only their presses wait
// (linkHold).
const LINK_HELD = ["main.content", "#pubmodal", "#credmodal"];
const LINK_PRESSES = "button, a, [data-action], [role=button], [role=link], input[type=file]";

// The token written into a page that the program serves.
function pageToken(html) {
  const m = /const TOKEN = "([0-9A-Za-z_-]*)";/.exec(html);
  return m ? m[1] : null;
}

// What the program does not hold yet: typed settings, a dialog being filled,
// a director request typed and never sent (sent ones are in its history), a
// director plan being built, and clip edits not stored. The page is reloaded
// by itself only when there is none; otherwise the reload is offered.
function unsavedInput() {
  return AJUSTES.dirty() || dialogTyping() || dirTyped() || !!DIRECTOR.plan() || EDITOR.unsaved().length > 0;
}

function dialogTyping() {
  return !!document.querySelector("#pubmodal.on input, #pubmodal.on textarea, #credmodal.on input");
}

function dirTyped() { return DIRECTOR.unsent(); }

// What is typed in an open dialog and not taken yet, in words: a field that
// no longer holds what the dialog was drawn with.
function dialogTyped() {
  const changed = box => [...box.querySelectorAll("input, textarea, select")].some(el => el.tagName === "SELECT"
    ? [...el.options].some(o => o.selected !== o.defaultSelected) : el.value !== el.defaultValue);
  const typed = [];
  for (const [sel, name] of [["#credmodal.on", "el crédito que escribiste"], ["#pubmodal.on .pubbox", "el texto de la publicación"]]) {
    const box = $(sel);
    if (box && changed(box)) typed.push(name);
  }
  return typed;
}

// What a reload carries over, in this tab's session storage: the tab shown,
// the day, the open clip, the ticked clips, the director's request and plan
// and the edits not stored (sent again first thing after the reload).
const PAGE_STASH = "tlv_pagina_antes_de_recargar";

function pageStash() {
  const state = {
    tab: CUR_TAB, dia: $("#dia").value, clip: CLIPS.current(), sel: CLIPS.ticked(),
    dir: DIRECTOR.keep(), edits: EDITOR.unsaved(),
  };
  try { sessionStorage.setItem(PAGE_STASH, JSON.stringify(state)); } catch (e) { /* storage off: nothing carried */ }
}

// What the reload before this load carried over, once; null when none.
function pageUnstash() {
  try {
    const state = JSON.parse(sessionStorage.getItem(PAGE_STASH) || "null");
    sessionStorage.removeItem(PAGE_STASH);
    return state && typeof state === "object" ? state : null;
  } catch (e) {
    return null;
  }
}

function linkFreeze(on) {
  const at = document.activeElement;
  if (on && !LINK.was && at && at !== document.body) LINK.was = { el: at, sig: focusSig(at) };
  for (const sel of LINK_FROZEN) document.querySelectorAll(sel).forEach(el => { el.inert = on; });
  document.body.classList.toggle("offline", on);
}

// While the program does not answer, a press on a control where the user
// types (a click, or Enter and Space, which click) does nothing; the
// fields around it go on taking keys.
function linkHold(e) {
  if (!LINK.down || PAGE.ended || !heldPress(e.target)) return;
  e.preventDefault();
  e.stopImmediatePropagation();
}

// Whether `el` is (inside) a control that presses, where the user types.
function heldPress(el) {
  const press = el instanceof Element ? el.closest(LINK_PRESSES) : null;
  return !!press && LINK_HELD.some(sel => { const box = $(sel); return !!box && box.contains(press); });
}

window.addEventListener("click", linkHold, true);

function linkLine(html) {
  const bar = $("#linkBar");
  if (!bar) return;
  bar.innerHTML = html;
  bar.classList.toggle("hide", !html);
  // The line takes the focus when the page freezes under it (linkFocus).
  if (html) bar.tabIndex = -1;
  else bar.removeAttribute("tabindex");
}

// The page froze: the focus, lost with the frozen controls, on a press that
// waits now (or on the line already), goes to what can still act, the
// reload, else the line that says why. A control that still works (a tab,
// a field) keeps it.
function linkFocus() {
  const bar = $("#linkBar");
  if (!bar || bar.classList.contains("hide")) return;
  const at = document.activeElement;
  if (at && at !== document.body && !at.closest("[inert]") && !heldPress(at) && !bar.contains(at)) return;
  ($("#linkReload") || bar).focus();
}

// The page works again: the focus goes back where it was when it froze,
// when it is still on the line (or lost) and that control is still there.
// A control drawn again meanwhile is found by its key (foco.js).
function linkFocusBack() {
  const was = LINK.was;
  LINK.was = null;
  const at = document.activeElement;
  if (!was || (at && at !== document.body && at !== $("#linkBar"))) return;
  const el = was.el.isConnected ? was.el : controlBySig(document, was.sig, 0);
  if (el && canFocus(el)) el.focus();
}

function linkReload() {
  LINK.reloading = true;
  if (AJUSTES.dirty()) AJUSTES.stash();
  pageStash();
  location.reload();
}

// A request did not reach the program: make sure before saying so.
function linkLost() {
  if (LINK.reloading || !$("#pills")) return;
  linkProbe();
}

// The failure of a request that did not reach the program, passed on to its
// caller. The connection line says what happened: a caller that stops there
// without catching it (a button's action) leaves no error of the page behind.
function linkFailed(e) {
  linkLost();
  if (e instanceof Error) e.linkLost = true;
  throw e;
}

window.addEventListener("unhandledrejection", e => {
  if (e.reason && e.reason.linkLost) e.preventDefault();
});

// A POST was refused for its token: another program may answer on this address.
function linkRefused() {
  if (!LINK.other) linkProbe();
}

// A request still without an answer: is the program there at all?
function linkSlow() {
  if (!LINK.down) linkLost();
}

// A GET that gives up after LINK_SLOW_MS; null when nothing answered.
async function linkAsk(url, read) {
  try {
    const r = await fetch(url, { cache: "no-store", signal: AbortSignal.timeout(LINK_SLOW_MS) });
    return r.ok ? await read(r) : null;
  } catch (e) {
    return null;
  }
}

// The installation of the program that answers here and its run (each 16
// hex digits, or null), or null when nothing answers.
async function linkVersion() {
  const v = await linkAsk("/api/version", r => r.json());
  if (!v || typeof v !== "object") return null;
  const text = x => typeof x === "string" && x ? x : null;
  return { inst: text(v.instalacion), run: text(v.ejecucion) };
}

// The installation of the program that answers here, or null.
async function linkInstallation() {
  const v = await linkVersion();
  return v ? v.inst : null;
}

// This page's own installation and run, learned from the program that
// served it: only while that program still answers with this page's token,
// before and after the question, so another run's answer is never taken for
// it. Asked again at every job poll until it is known, so that a page that
// could not learn it at load knows it before it has to tell its own program,
// started again, from another installation's.
async function linkLearn() {
  if (LINK.inst || LINK.learning) return;
  LINK.learning = true;
  try {
    const ours = async () => await linkAsk("/", async r => pageToken(await r.text())) === TOKEN;
    if (!await ours()) return;
    const v = await linkVersion();
    if (v && v.inst && !LINK.inst && await ours()) { LINK.inst = v.inst; LINK.run = v.run; }
  } finally {
    LINK.learning = false;
  }
}

// Asked at every job poll: the program may have been stopped and started
// again at this address between two polls, with no request failing, and
// every GET answered as before, while this page's token no longer works.
// Another run answering is checked as after a failed request (linkProbe):
// one rule for how the page finds its program again.
async function linkRunCheck() {
  if (!LINK.run || LINK.down || LINK.probing || LINK.reloading || LINK.checking) return;
  LINK.checking = true;
  try {
    const v = await linkVersion();
    if (v && v.run && v.run !== LINK.run && !LINK.down) linkProbe();
  } finally {
    LINK.checking = false;
  }
}

async function linkProbe() {
  if (LINK.probing || LINK.reloading) return;
  LINK.probing = true;
  clearTimeout(LINK.probeT);
  LINK.probeT = null;
  const token = await linkAsk("/", async r => pageToken(await r.text()));
  // Another run: trusted only when it keeps this page's installation.
  const stranger = token !== null && token !== TOKEN && (!LINK.inst || await linkInstallation() !== LINK.inst);
  LINK.probing = false;
  if (token === null || stranger) {
    linkDown();
    if (stranger) { if (!LINK.long) linkLong(); }
    else if (!LINK.long && Date.now() - LINK.since >= LINK_LONG_MS) linkLong();
    LINK.probeT = setTimeout(linkProbe, 2000);
  } else if (token !== TOKEN) {
    linkOther();
  } else {
    if (!LINK.inst) linkLearn();
    if (LINK.down) linkBack();
  }
}

function linkDown() {
  // Down after a new program had answered (its reload offered): that one is
  // gone too, and the page waits for the next as it did for the first.
  if (LINK.down && !LINK.other) return;
  LINK.other = false;
  LINK.down = true;
  LINK.since = Date.now();
  LINK.long = false;
  linkFreeze(true);
  $("#pills").innerHTML = '<span class="pill unk" title="Tolvana no contesta: no se sabe cómo están Mirvo, ffmpeg ni la IA">Estado desconocido</span>';
  EDITOR.status();
  // While an update restarts the program its own overlay says what happens.
  if ($("#upover").classList.contains("on")) return;
  linkLine('<b>Tolvana no responde.</b> <span>Se cerró o se está reiniciando; los botones vuelven a funcionar en cuanto conteste.</span>');
  linkFocus();
}

// Still nothing after a while: a program started again on another port
// answers at another address, which only its icon opens.
function linkLong() {
  LINK.long = true;
  if ($("#upover").classList.contains("on")) return;
  // What is not saved cannot reach a program on another address: it is
  // only in this window.
  const kept = unsavedNames();
  linkLine("<b>Tolvana sigue sin responder.</b> <span>Si ya se volvió a abrir, esta ventana se quedó en una dirección vieja: " +
    "abre Tolvana otra vez desde su ícono, junto al reloj.</span>" +
    (kept.list ? " <span>" + upperFirst(kept.list) + (kept.many ? " solo existen" : " solo existe") +
      " en esta ventana: si la cierras, se pierde" + (kept.many ? "n" : "") + ".</span>" : ""));
  linkFocus();
}

// What this page holds that the program does not, in words: the list and
// whether it names more than one thing (for the verb). The one tally of
// unsaved work. `closing`: what closing the window or the program loses,
// which also counts what is typed in a dialog (a reload offered after a
// restart carries the rest over, not that) and leaves out a plan whose
// video was asked for.
function unsavedNames(closing) {
  const kept = [];
  if (AJUSTES.dirty()) kept.push("los ajustes que escribiste");
  if (EDITOR.unsaved().length) kept.push("tu edición sin guardar");
  if (closing ? DIRECTOR.unmade() : DIRECTOR.plan()) kept.push("el plan del Director");
  if (dirTyped()) kept.push("tu pedido al Director");
  if (closing) kept.push(...dialogTyped());
  const list = kept.length > 1 ? kept.slice(0, -1).join(", ") + " y " + kept[kept.length - 1] : kept[0] || "";
  return { list: list, many: kept.length > 1 || AJUSTES.dirty() };
}

function upperFirst(text) { return text.charAt(0).toUpperCase() + text.slice(1); }

function linkOther() {
  if (LINK.other) return;
  LINK.other = true;
  LINK.down = true;
  linkFreeze(true);
  if (!unsavedInput()) { linkReload(); return; }
  const kept = unsavedNames();
  const list = kept.list;
  linkLine("<b>Tolvana se volvió a abrir.</b> <span>Recarga la página para seguir" +
    (list ? " (" + list + " se conserva" + (kept.many ? "n" : "") + ")." : ".") + "</span>" +
    '<button class="btn sm pri" id="linkReload">↻ Recargar página</button>');
  $("#linkReload").addEventListener("click", linkReload);
  linkFocus();
}

// The same program answers again (it was busy or the network blinked).
function linkBack() {
  LINK.down = false;
  linkFreeze(false);
  linkLine("");
  linkFocusBack();
  EDITOR.status();
  loadState().catch(() => {});
  EDITOR.retry();
  TRABAJOS.poll();
  tabReload();
}

window.addEventListener("beforeunload", e => {
  if (!LINK.reloading && unsavedNames(true).list) e.preventDefault();
});

linkLearn();
