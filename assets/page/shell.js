// The frame: helpers, tabs with their back history, status pills and banners.
const TOKEN = "__TOKEN__";

// The page's life. Every timer and animation frame of the page is noted as
// it is set, so that the page ends in one place once its program has quit
// (pageEnd): every one of them stops and none starts again, whatever part of
// the page set it.
const PAGE = { ended: false, timers: new Map() };
(() => {
  const w = window;
  const [later, every, frame] = [w.setTimeout, w.setInterval, w.requestAnimationFrame];
  const [unlater, unevery, unframe] = [w.clearTimeout, w.clearInterval, w.cancelAnimationFrame];
  w.setTimeout = (fn, ms, ...args) => {
    if (PAGE.ended) return 0;
    const id = later.call(w, () => { PAGE.timers.delete("t" + id); fn(...args); }, ms);
    PAGE.timers.set("t" + id, () => unlater.call(w, id));
    return id;
  };
  w.setInterval = (fn, ms, ...args) => {
    if (PAGE.ended) return 0;
    const id = every.call(w, fn, ms, ...args);
    PAGE.timers.set("t" + id, () => unevery.call(w, id));
    return id;
  };
  // Timeouts and intervals share their numbers, and either clear stops either.
  w.clearTimeout = id => { PAGE.timers.delete("t" + id); unlater.call(w, id); };
  w.clearInterval = id => { PAGE.timers.delete("t" + id); unevery.call(w, id); };
  w.requestAnimationFrame = fn => {
    if (PAGE.ended) return 0;
    const id = frame.call(w, t => { PAGE.timers.delete("f" + id); fn(t); });
    PAGE.timers.set("f" + id, () => unframe.call(w, id));
    return id;
  };
  w.cancelAnimationFrame = id => { PAGE.timers.delete("f" + id); unframe.call(w, id); };
  // An ended page takes no key: nothing of it may act any more.
  for (const kind of ["keydown", "keyup", "keypress"])
    w.addEventListener(kind, e => { if (PAGE.ended) e.stopImmediatePropagation(); }, true);
})();

// The program has quit: the page stops every timer, its sounds and videos,
// and says so in one line. Its controls leave sight and reach but stay in
// the document, so an answer that was on its way when the program quit
// draws into them unseen instead of failing.
function pageEnd() {
  PAGE.ended = true;
  LINK.reloading = true;
  for (const stop of PAGE.timers.values()) stop();
  PAGE.timers.clear();
  document.querySelectorAll("video, audio").forEach(m => m.pause());
  for (const el of document.body.children) el.inert = true;
  document.body.classList.add("ended");
  const line = document.createElement("p");
  line.className = "closed";
  line.textContent = "Tolvana se cerró. Puedes cerrar esta ventana.";
  document.body.append(line);
}
let S = {};
const NAV_HIST = [];
let CUR_TAB = "clips";

const TABS = {
  clips: "Clips y ranking",
  director: "Director IA",
  exportados: "Exportados",
  ajustes: "Ajustes",
  ayuda: "Ayuda y manual",
};

function $(selector) { return document.querySelector(selector); }

function esc(v) {
  if (v === null || v === undefined) return "";
  return String(v).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

// Minutes and seconds with one decimal; rounded to tenths first so that
// 59.96 s reads 1:00.0 and never 0:60.0.
function fmt(s) {
  s = Number(s);
  if (!(s > 0)) s = 0;
  const tenths = Math.round(s * 10);
  const m = Math.floor(tenths / 600);
  const rest = ((tenths % 600) / 10).toFixed(1).padStart(4, "0");
  return m + ":" + rest;
}

// A request that does not reach the program makes the page check whether
// the program is still there (enlace.js); the caller stops where it asked.
// One that gets no answer for a while makes it check too: a program that
// hangs does not answer that check either, and is shown as not answering,
// while the request itself goes on and its answer is used when it comes.
function watched(request) {
  const alarm = AbortSignal.timeout(LINK_SLOW_MS);
  alarm.addEventListener("abort", linkSlow);
  return request.finally(() => alarm.removeEventListener("abort", linkSlow));
}

function get(url) {
  return watched(fetch(url)).then(r => r.json(), linkFailed);
}

function post(url, body) {
  return watched(fetch(url, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Token": TOKEN },
    body: JSON.stringify(body === undefined ? {} : body),
  })).then(r => {
    // Refused for its token: another run of the program answers here, and
    // the action did not reach it, as if nothing had answered.
    if (r.status === 403) {
      linkRefused();
      const e = new Error("token de otra ejecución");
      e.linkLost = true;
      throw e;
    }
    return r.json();
  }, linkFailed);
}

// What the program opens or plays for the page, and the clipboard.
async function copyText(text) {
  try { await navigator.clipboard.writeText(String(text || "")); toast("Copiado"); }
  catch (e) { toast("No se pudo copiar"); }
}

function openUrl(url) { post("/api/abrir", { what: "url", url: url }); }
function openWhat(what) { post("/api/abrir", { what: what }); }
function showFile(path) { post("/api/abrir", { what: "archivo", path: path }); }
function playOut(path) { post("/api/abrir", { what: "reproducir", path: path }); }

let toastT = null;
function toast(text, failed) {
  const el = $("#toast");
  el.textContent = (failed ? "✖ " : "") + text;
  el.classList.toggle("bad", !!failed);
  el.classList.remove("hide");
  clearTimeout(toastT);
  toastT = setTimeout(() => el.classList.add("hide"), 3200);
}

// An action's answer told by its "msg": as a failure whenever "ok" is not
// true (or nothing came back), so a refusal never reads like a success
// whatever its words. The one way the page shows a reply's message.
function toastReply(r, fallback) {
  toast(String((r && r.msg) || fallback || "No se pudo"), !(r && r.ok === true));
}

// A render job's line under what it makes: its bar, stage and cancel while
// it runs, then how it ended, with the finished video's buttons. `slot`: the
// place (data-slot) of the control that started the job, which takes the
// keyboard's focus from the cancel when it goes.
function jobLineHtml(job, slot) {
  let html = '<div class="jobline">';
  if (job.corriendo) {
    html += '<div class="bar"><i style="width:' + Math.max(0, Math.min(100, Number(job.pct) || 0)) + '%"></i></div>' +
      '<div class="muted small">' + esc(job.etapa) + " · " + Math.round(Number(job.pct) || 0) + "%" +
      (job.cancelable ? ' <button class="btn sm red" data-id="' + esc(job.id) + '" data-action="cancel"' +
        (slot ? ' data-slot="' + esc(slot) + '"' : "") + ">✕ Cancelar</button>" : "") + "</div>";
  } else if (job.cancelado) {
    html += '<span class="muted">Cancelado</span>';
  } else if (job.error) {
    html += '<span class="errline">✖ ' + esc(job.error) + "</span>";
  } else {
    // A stage other than "Listo" says what went wrong after the video was made.
    html += (job.etapa && job.etapa !== "Listo" ? '<span class="warnline">⚠ ' + esc(job.etapa) + "</span>"
      : '<span class="okline">✔ Listo</span>') + '<div class="btns" data-p="' + esc(job.salida) + '">' +
      '<button class="btn sm" data-action="play">▶ Ver</button>' +
      '<button class="btn sm" data-action="folder">📂 Mostrar en carpeta</button>' +
      AJUSTES.publishButtons() + "</div>";
  }
  return html + "</div>";
}

// False when the tab stays for now: the settings hold typed values, and
// the user is asked first; when they let them go the tab changes then, and
// `then` runs.
function gotoTab(tab, record, then) {
  if (record === undefined) record = true;
  const later = () => { if (gotoTab(tab, record) && then) then(); };
  if (CUR_TAB === "ajustes" && tab !== "ajustes" && !AJUSTES.leave(later)) return false;
  if (record && CUR_TAB !== tab) {
    NAV_HIST.push(CUR_TAB);
    if (NAV_HIST.length > 20) NAV_HIST.shift();
  }
  CUR_TAB = tab;
  document.querySelectorAll(".side [data-tab]").forEach(b => b.classList.toggle("on", b.dataset.tab === tab));
  for (const t of Object.keys(TABS)) $("#tab-" + t).classList.toggle("hide", t !== tab);
  $("#topTitle").textContent = TABS[tab] || tab;
  navBackShow();
  tabLoad(tab);
  $("main.content").scrollTo(0, 0);
  return true;
}

// «◀» with no step left is shown off and does nothing, yet keeps the focus
// it has: a second press never lands on another control.
function navBackShow() {
  const b = $("#navBack");
  if (NAV_HIST.length) b.removeAttribute("aria-disabled");
  else b.setAttribute("aria-disabled", "true");
}

// Draws the content of `tab` from what the program holds now; resolves when
// it is drawn (the clips tab is drawn by its own timers).
function tabLoad(tab) {
  let drawn = null;
  if (tab === "director") DIRECTOR.init();
  else if (tab === "exportados") drawn = EXPORTADOS.load();
  else if (tab === "ajustes") drawn = AJUSTES.load();
  else if (tab === "ayuda") { drawn = AYUDA.loadManual(); AYUDA.renderUpd(S.actualizacion); }
  return Promise.resolve(drawn);
}

// The shown tab drawn again where the user is (the program answers again
// after a while): the content keeps its scroll position, and a field being
// typed in stays in view.
async function tabReload() {
  const tab = CUR_TAB;
  try { await tabLoad(tab); } catch (e) { return; }
  const f = document.activeElement;
  if (CUR_TAB === tab && f && f.matches("input, select, textarea") && $("main.content").contains(f))
    f.scrollIntoView({ block: "nearest" });
}

function goBack() {
  if (!NAV_HIST.length) return;
  const went = () => {
    NAV_HIST.pop();
    navBackShow();
  };
  if (gotoTab(NAV_HIST[NAV_HIST.length - 1], false, went)) went();
}

async function refreshView() {
  await loadState();
  if (CUR_TAB === "clips") { await CLIPS.loadDays(); await CLIPS.load(true); }
  else if (CUR_TAB === "exportados") await EXPORTADOS.load();
  else if (CUR_TAB === "ajustes") await AJUSTES.load();
  else if (CUR_TAB === "ayuda") { await AYUDA.loadManual(); AYUDA.renderUpd(S.actualizacion); }
  toast("Vista actualizada");
}

async function loadState() {
  S = await get("/api/estado");
  const m = S.mirvo || {};
  const pills = [];
  const pill = (cls, text) => pills.push('<span class="pill ' + cls + '">' + esc(text) + "</span>");
  if (m.abierto) pill("ok", "Mirvo abierto");
  else if (m.instalado) pill("warn", "Mirvo cerrado");
  else pill("bad", "Mirvo no encontrado");
  if (S.ffmpeg) pill("ok", "ffmpeg listo"); else pill("bad", "falta ffmpeg");
  if (S.ia) pill("ok", "IA: " + (S.ia_usa || []).join(" + ")); else pill("warn", "IA sin clave");
  if (S.ffmpeg) {
    if (S.nvenc) pill("ok", "NVIDIA NVENC"); else pill("", "Codifica el procesador");
  }
  if (m.instalado && !m.abierto)
    pills.push('<button class="btn sm" data-action="openMirvo">Abrir Mirvo</button>');
  // Drawn in place: the status is asked again every 20 s under the user's
  // presses.
  keepFocus($("#pills"), () => patchHtml($("#pills"), pills.join("")));
  AYUDA.renderUpdBar(S.actualizacion);
  AYUDA.renderSideUpd(S.actualizacion);
  let banners = "";
  if (!S.ffmpeg) {
    const busy = !!S.ffmpeg_descargando;
    banners += '<div class="banner" id="banFfmpeg"><div class="grow"><b>Falta ffmpeg</b>' +
      "<p>Tolvana usa ffmpeg (gratis) para cortar, poner cámara lenta y convertir a vertical. " +
      "Se descarga una sola vez a la carpeta tools\\ffmpeg (~100 MB).</p></div>" +
      '<button class="btn pri" data-action="dlFfmpeg"' + (busy ? ' aria-disabled="true"' : "") + ">" +
      (busy ? "Descargando…" : "⬇ Descargar ffmpeg") + "</button></div>";
  }
  if (S.clips_existe === false) {
    banners += '<div class="banner warn" id="banClips"><div class="grow"><b>No encuentro los clips de Mirvo</b>' +
      "<p>Busqué en " + esc(S.clips) + ". Graba con Mirvo o revisa su carpeta de clips (Ajustes → General).</p></div></div>";
  }
  keepFocus($("#setup"), () => patchHtml($("#setup"), banners));
}

// A download's start is told as its reply says: a refusal ("Ya se está
// haciendo", closed for an update) never reads as a download on its way.
async function dlFfmpeg() {
  toastReply(await post("/api/ffmpeg"), "Descargando ffmpeg…");
  TRABAJOS.poll();
  loadState();
}

async function dlRife() {
  const yes = await ask("¿Descargar RIFE para la cámara lenta con IA?\n\n" +
    "Se descarga una sola vez desde GitHub (unos 430 MB, de los que Tolvana guarda unos 25 MB) " +
    "y funciona con tarjetas gráficas NVIDIA, AMD o Intel.", "⬇ Descargar RIFE");
  if (!yes) return;
  toastReply(await post("/api/rife"), "Descargando RIFE…");
  TRABAJOS.poll();
  loadState();
}

// The question names the work that exists only in this window, which the
// close loses.
async function quitApp() {
  const lost = unsavedNames(true).list;
  if (!await ask("¿Cerrar Tolvana? (los videos que se estén creando se detienen)" +
    (lost ? "\n\nSe perderá lo que no has guardado: " + lost + "." : ""), "Cerrar Tolvana")) return;
  await post("/api/salir");
  pageEnd();
}

// The buttons of the pills and the banners above the tabs.
const SHELL_ACTIONS = {
  openMirvo: () => post("/api/abrir", { what: "mirvo" }),
  dlFfmpeg: busyAction(() => dlFfmpeg()),
};

// ---- the scrolling keys ---------------------------------------------------------

// Only the content's band scrolls (the window does not), so the scrolling
// keys must reach it. A tab chosen with the pointer, and the page as it
// starts, put the keyboard's place in the band, where the browser scrolls it
// on every key. From a control outside the band (a tab reached with the
// keyboard, a header button) Page Up, Page Down, Home and End still move
// it, and every scrolling key does while the focus rests nowhere.
function bandFocus() { $("main.content").focus({ preventScroll: true }); }

const BAND_STEP = { PageDown: 1, PageUp: -1, " ": 1, ArrowDown: 0.1, ArrowUp: -0.1, Home: -Infinity, End: Infinity };

function bandKeys(e) {
  if (e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey || !(e.key in BAND_STEP) || dlgTop()) return;
  const band = $("main.content");
  const at = document.activeElement;
  const nowhere = !at || at === document.body || at === document.documentElement;
  if (!nowhere && (band.contains(at) || !/^(Page(Up|Down)|Home|End)$/.test(e.key) || typesText(at) ||
    at.matches("input, select, textarea"))) return;
  e.preventDefault();
  let step = BAND_STEP[e.key];
  if (e.key === " " && e.shiftKey) step = -step;
  const page = Math.max(40, band.clientHeight - 40);
  band.scrollTo({ top: step === Infinity ? band.scrollHeight : step === -Infinity ? 0 : band.scrollTop + step * page });
}

function setHH() {
  const h = $("#top");
  document.documentElement.style.setProperty("--hh", (h ? h.offsetHeight : 72) + "px");
}
