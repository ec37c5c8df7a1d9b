// Whether the program behind the page still answers. A failed request is
// checked once more by asking for the page itself; when that fails too, one
// line says so, the status pills turn unknown and the page's actions stop
// taking clicks until the program answers again. A program that answers with
// another token was started anew: this page's token no longer works, so the
// page is reloaded, or the reload is offered while something is not saved
// yet; either way the reload carries the user's place and unsaved work over.

const LINK = { down: false, other: false, probing: false, probeT: null, reloading: false, since: 0, long: false };
// After this long without an answer the program has likely come back on
// another port, which this page cannot follow.
const LINK_LONG_MS = 30000;
// The tabs stay usable (moving around changes nothing); what acts does not.
const LINK_FROZEN = ["#sideUpd", "#navRef", "#quitBtn", "#updBar", "main.content", "#jobs", ".foot",
  "#pubmodal", "#libmodal", "#srchmodal", "#credmodal", "#donPick", "#musmenu"];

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

function dirTyped() {
  const ask = $("#dirPrompt");
  const typed = ask ? ask.value.trim() : "";
  return typed !== "" && !DIRECTOR.history().includes(typed);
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
  for (const sel of LINK_FROZEN) document.querySelectorAll(sel).forEach(el => { el.inert = on; });
  document.body.classList.toggle("offline", on);
}

function linkLine(html) {
  const bar = $("#linkBar");
  if (!bar) return;
  bar.innerHTML = html;
  bar.classList.toggle("hide", !html);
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

async function linkProbe() {
  if (LINK.probing || LINK.reloading) return;
  LINK.probing = true;
  clearTimeout(LINK.probeT);
  LINK.probeT = null;
  let token = null;
  try {
    const r = await fetch("/", { cache: "no-store" });
    if (r.ok) token = pageToken(await r.text());
  } catch (e) {
    token = null;
  }
  LINK.probing = false;
  if (token === null) {
    linkDown();
    if (!LINK.long && Date.now() - LINK.since >= LINK_LONG_MS) linkLong();
    LINK.probeT = setTimeout(linkProbe, 2000);
  } else if (token !== TOKEN) {
    linkOther();
  } else if (LINK.down) {
    linkBack();
  }
}

function linkDown() {
  if (LINK.down) return;
  LINK.down = true;
  LINK.since = Date.now();
  LINK.long = false;
  linkFreeze(true);
  $("#pills").innerHTML = '<span class="pill unk" title="Tolvana no contesta: no se sabe cómo están Mirvo, ffmpeg ni la IA">Estado desconocido</span>';
  // While an update restarts the program its own overlay says what happens.
  if ($("#upover").classList.contains("on")) return;
  linkLine('<b>Tolvana no responde.</b> <span>Se cerró o se está reiniciando; los botones vuelven a funcionar en cuanto conteste.</span>');
}

// Still nothing after a while: a program started again on another port
// answers at another address, which only its icon opens.
function linkLong() {
  LINK.long = true;
  if ($("#upover").classList.contains("on")) return;
  linkLine("<b>Tolvana sigue sin responder.</b> <span>Si ya se volvió a abrir, esta ventana se quedó en una dirección vieja: " +
    "abre Tolvana otra vez desde su ícono, junto al reloj.</span>");
}

function linkOther() {
  if (LINK.other) return;
  LINK.other = true;
  LINK.down = true;
  linkFreeze(true);
  if (!unsavedInput()) { linkReload(); return; }
  const kept = [];
  if (AJUSTES.dirty()) kept.push("los ajustes que escribiste");
  if (EDITOR.unsaved().length) kept.push("tu edición sin guardar");
  if (DIRECTOR.plan()) kept.push("el plan del Director");
  else if (dirTyped()) kept.push("tu pedido al Director");
  const list = kept.length > 1 ? kept.slice(0, -1).join(", ") + " y " + kept[kept.length - 1] : kept[0];
  linkLine("<b>Tolvana se volvió a abrir.</b> <span>Recarga la página para seguir" +
    (list ? " (" + list + " se conserva" + (kept.length > 1 || AJUSTES.dirty() ? "n" : "") + ")." : ".") + "</span>" +
    '<button class="btn sm pri" id="linkReload">↻ Recargar página</button>');
  $("#linkReload").addEventListener("click", linkReload);
}

// The same program answers again (it was busy or the network blinked).
function linkBack() {
  LINK.down = false;
  linkFreeze(false);
  linkLine("");
  loadState().catch(() => {});
  EDITOR.retry();
  TRABAJOS.poll();
  if (CUR_TAB !== "clips") gotoTab(CUR_TAB, false);
}

window.addEventListener("beforeunload", e => {
  if (!LINK.reloading && (AJUSTES.dirty() || EDITOR.unsaved().length)) e.preventDefault();
});
