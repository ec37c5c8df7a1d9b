// Whether the program behind the page still answers. A failed request is
// checked once more by asking for the page itself; when that fails too, one
// line says so, the status pills turn unknown and the page's actions stop
// taking clicks until the program answers again. A program that answers with
// another token was started anew: this page's token no longer works, so the
// page is reloaded, or the reload is offered while the user has typed
// something that is not saved.

const LINK = { down: false, other: false, probing: false, probeT: null, reloading: false };
// The tabs stay usable (moving around changes nothing); what acts does not.
const LINK_FROZEN = ["#sideUpd", "#navRef", "#quitBtn", "#updBar", "main.content", "#jobs", ".foot",
  "#pubmodal", "#libmodal", "#srchmodal", "#credmodal", "#donPick", "#musmenu"];

// The token written into a page that the program serves.
function pageToken(html) {
  const m = /const TOKEN = "([0-9A-Za-z_-]*)";/.exec(html);
  return m ? m[1] : null;
}

// What would be lost by reloading: typed settings, a dialog being filled or
// a director request typed and never sent (sent ones are in its history).
function unsavedInput() {
  const ask = $("#dirPrompt");
  const typed = ask ? ask.value.trim() : "";
  return AJUSTES.dirty() ||
    !!document.querySelector("#pubmodal.on input, #pubmodal.on textarea, #credmodal.on input") ||
    (typed !== "" && !DIRECTOR.history().includes(typed));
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
  linkFreeze(true);
  $("#pills").innerHTML = '<span class="pill unk" title="Tolvana no contesta: no se sabe cómo están Mirvo, ffmpeg ni la IA">Estado desconocido</span>';
  // While an update restarts the program its own overlay says what happens.
  if ($("#upover").classList.contains("on")) return;
  linkLine('<b>Tolvana no responde.</b> <span>Se cerró o se está reiniciando; los botones vuelven a funcionar en cuanto conteste.</span>');
}

function linkOther() {
  if (LINK.other) return;
  LINK.other = true;
  LINK.down = true;
  linkFreeze(true);
  if (!unsavedInput()) { linkReload(); return; }
  linkLine("<b>Tolvana se volvió a abrir.</b> <span>Recarga la página para seguir" +
    (AJUSTES.dirty() ? " (los ajustes que escribiste se conservan)." : ".") + "</span>" +
    '<button class="btn sm pri" id="linkReload">↻ Recargar página</button>');
  $("#linkReload").addEventListener("click", linkReload);
}

// The same program answers again (it was busy or the network blinked).
function linkBack() {
  LINK.down = false;
  linkFreeze(false);
  linkLine("");
  loadState().catch(() => {});
  TRABAJOS.poll();
  if (CUR_TAB !== "clips") gotoTab(CUR_TAB, false);
}

window.addEventListener("beforeunload", e => {
  if (!LINK.reloading && AJUSTES.dirty()) e.preventDefault();
});
