// The free-music search dialog, shared by the editor and the director's
// suggestions. Results are outside data: every field reaches the markup
// escaped, handlers carry list indices only, and a result is listened to only
// from an https address.
// One object, BUSCAR, owns the dialog's names; the editor and the director
// reach only what it returns.
const BUSCAR = (() => {
  const SRCH_EX = ["Rock pesado rápido sin voz", "Electrónica épica intensa", "Phonk agresivo", "Trap oscuro",
    "Synthwave retro", "Épica orquestal", "Dubstep", "Lo-fi tranquilo"];
  const SRCH_TIPOS = ["libre", "credito", "nc", "nd"];

  const SRCH = {
    ctx: "editor",
    ans: null,         // the shown answer
    ai: new Set(),     // ids that the AI stage added
    note: "",
    hideNc: false,
    hideNd: false,
    busy: false,
    playing: null,     // id of the result being listened to
    n: 0,              // searches started
  };

  function srchOn() { return $("#srchmodal").classList.contains("on"); }

  function srchOpen(ctx, query) {
    SRCH.ctx = ctx || "editor";
    let q = query || "";
    if (!q) q = DIRECTOR.genre();
    dlgOpen("#srchmodal", '<div class="dlg-h"><h2>🔎 Música gratis para tus videos</h2><div class="grow"></div>' +
      '<button class="btn" data-action="srchClose">Cerrar</button></div>' +
      '<p class="muted">Busco en <b>Openverse</b> (Jamendo, Freesound, ccMixter…) y en <b>Jamendo</b> si pusiste tu clave. ' +
      "Solo salen canciones que se pueden descargar gratis. Escúchalas con ▶ y presiona <b>⬇ Usar</b>: se guarda en tu biblioteca con su crédito.</p>" +
      '<div class="srchbar"><input id="srchQ" maxlength="120" placeholder="¿Qué música quieres? p. ej. rock pesado rápido sin voz">' +
      '<button id="srchBtn" class="btn pri" data-action="srchGo">🔎 Buscar</button></div>' +
      '<div class="chips wrap">' + SRCH_EX.map((x, i) => '<button class="chip" data-action="srchEx" data-i="' + i + '">' + esc(x) + "</button>").join("") + "</div>" +
      '<div class="srchsw"><label><span class="sw"><input type="checkbox" id="srchNc"' + (SRCH.hideNc ? " checked" : "") +
      ' data-change="srchHide" data-what="hideNc"><i></i></span>Ocultar «solo sin fines de lucro»</label>' +
      '<label><span class="sw"><input type="checkbox" id="srchNd"' + (SRCH.hideNd ? " checked" : "") +
      ' data-change="srchHide" data-what="hideNd"><i></i></span>Ocultar «no permite modificarla»</label></div>' +
      '<div id="srchSt" class="srchst"></div><div id="srchRes" class="srchres"></div>' +
      '<p class="muted small legend">🟢 Libre uso · 🟡 Pide mencionar créditos (lo pongo solo en la descripción) · 🔴 Solo sin fines de lucro ' +
      "(si tu video gana dinero, no deberías usarla) · ⛔ No permite modificarla (recortarla o mezclarla ya es modificarla). " +
      "Aun con licencia libre, las redes pueden detectarla: si pasa, bajas o editas el video. " +
      'Pixabay, YouTube, NCS y StreamBeats no se pueden buscar desde otra app: <a role="button" tabindex="0" data-action="srchLibs">🌐 ábrelas aquí</a></p>', true);
    const field = $("#srchQ");
    field.value = q;
    field.addEventListener("keydown", e => { if (e.key === "Enter") srchGo(); });
    if (q) srchGo();
  }

  function srchEx(i) {
    $("#srchQ").value = SRCH_EX[i];
    srchGo();
  }

  function srchClose() {
    dlgClose("#srchmodal");
    srchStop();
  }

  function srchBusy(on) {
    SRCH.busy = on;
    const b = $("#srchBtn");
    // Shown off, yet it keeps the focus of a press on it.
    if (b && on) b.setAttribute("aria-disabled", "true");
    else if (b) b.removeAttribute("aria-disabled");
  }

  async function srchGo() {
    const field = $("#srchQ");
    const q = (field ? field.value.trim() : "") || "música épica intensa";
    if (SRCH.busy) return;
    srchBusy(true);
    const n = ++SRCH.n;
    if ($("#srchSt")) $("#srchSt").textContent = "🔎 Buscando en Openverse y Jamendo…";
    if ($("#srchRes")) $("#srchRes").innerHTML = "";
    try {
      const r = await post("/api/musica/buscar", { texto: q, ia: false });
      SRCH.ans = r && typeof r === "object" ? r : {};
      SRCH.ai = new Set();
      SRCH.note = S.ia ? "✨ La IA está buscando más opciones…" : "";
      srchList();
    } catch (e) {
      if ($("#srchSt")) $("#srchSt").textContent = "No se pudo buscar";
      srchBusy(false);
      return;
    }
    srchBusy(false);
    if (!S.ia) return;
    let r2;
    try {
      r2 = await post("/api/musica/buscar", { texto: q, ia: true });
    } catch (e) {
      if (n === SRCH.n) { SRCH.note = ""; srchList(); }
      return;
    }
    // A newer search owns the dialog now: this answer is stale.
    if (n !== SRCH.n || !SRCH.ans) return;
    if (!Array.isArray(SRCH.ans.resultados)) SRCH.ans.resultados = [];
    const shown = new Set(SRCH.ans.resultados.map(x => x.id));
    const fresh = (Array.isArray(r2 && r2.resultados) ? r2.resultados : []).filter(x => x && !shown.has(x.id));
    for (const x of fresh) { SRCH.ai.add(x.id); SRCH.ans.resultados.push(x); }
    SRCH.note = fresh.length ? "✨ La IA agregó " + fresh.length + " más al final (buscó «" + (r2.busqueda || "") + "»)." : "";
    srchList();
  }

  function srchVisible() {
    const list = SRCH.ans && Array.isArray(SRCH.ans.resultados) ? SRCH.ans.resultados : [];
    return list.filter(x => x && !(SRCH.hideNc && x.tipo === "nc") && !(SRCH.hideNd && x.tipo === "nd"));
  }

  function srchTipo(x) { return SRCH_TIPOS.includes(x.tipo) ? x.tipo : "otro"; }

  // One result; dir says that it stands in the director's suggestions.
  function srchRow(x, i, compact, dir) {
    const from = dir ? "true" : "false";
    const meta = (SRCH.ai.has(x.id) && !dir ? "✨ IA · " : "") + esc(x.fuente) + (Number(x.dur) > 0 ? " · " + fmt(x.dur) : "") +
      (!compact && Array.isArray(x.etiquetas) && x.etiquetas.length ? " · " + esc(x.etiquetas.slice(0, 5).join(", ")) : "");
    return '<div class="srow' + (compact ? " compact" : "") + '">' +
      '<button class="splay" aria-label="Escuchar" title="Escuchar" data-action="srchPlay" data-i="' + i + '" data-dir="' + from + '">' +
      (SRCH.playing !== null && SRCH.playing === x.id ? "⏸" : "▶") + "</button>" +
      '<div class="sinfo"><div class="stit">' + esc(x.titulo) + (x.artista ? ' <span class="dim">— ' + esc(x.artista) + "</span>" : "") + "</div>" +
      '<div class="muted small">' + meta + "</div>" +
      '<div class="slic lic-' + srchTipo(x) + '" title="' + esc(x.licencia) + '">' + esc(x.tipo_texto) + " · " + esc(x.licencia) + "</div></div>" +
      (!compact && x.pagina ? '<button class="btn sm" title="Ver la canción y su licencia en la página original" data-action="srchPage" data-i="' + i + '">↗</button>' : "") +
      '<button class="btn sm pri" data-action="srchUse" data-i="' + i + '" data-dir="' + from + '">⬇ Usar</button></div>';
  }

  function srchList() {
    const st = $("#srchSt"), res = $("#srchRes");
    if (!st || !res || !SRCH.ans) return;
    const a = SRCH.ans;
    const vis = srchVisible();
    let html = "";
    if (a.busqueda) html += "<div>Busqué «" + esc(a.busqueda) + "» · " + vis.length + " canción(es)</div>";
    if (SRCH.note) html += '<div class="ainote">' + esc(SRCH.note) + "</div>";
    for (const w of Array.isArray(a.avisos) ? a.avisos : []) html += '<div class="warnline">⚠ ' + esc(w) + "</div>";
    if (a.ok === false && a.msg) html += '<div class="warnline">⚠ ' + esc(a.msg) + "</div>";
    st.innerHTML = html;
    if (vis.length) res.innerHTML = vis.map((x, i) => srchRow(x, i, false, false)).join("");
    else res.innerHTML = srchEmptyHtml(a);
  }

  // The music services were not reached: said alike wherever songs are searched.
  function srchOfflineHtml() {
    return '<p class="muted">Sin conexión: no se pudo llegar a los servicios de música. ' +
      "Revisa tu conexión a internet y busca otra vez.</p>";
  }

  // Why no song is listed: the services were not reached, the filters hide
  // every song found, or (said by the program's own notice) nothing was found.
  function srchEmptyHtml(a) {
    if (!Array.isArray(a.resultados)) return "";
    if (a.sin_conexion) return srchOfflineHtml();
    return a.resultados.length ? '<p class="muted">Nada con esos filtros.</p>' : "";
  }

  function srchPage(i) {
    const x = srchVisible()[i];
    if (x && x.pagina) openUrl(x.pagina);
  }

  function srchStop() {
    const a = $("#srchAudio");
    a.pause();
    if (a.hasAttribute("src")) { a.removeAttribute("src"); a.load(); }
    SRCH.playing = null;
  }

  function srchRedraw() {
    if (srchOn()) srchList();
    DIRECTOR.sugDraw();
  }

  function srchPlayAt(i, dir) {
    const x = dir ? DIRECTOR.suggestion(i) : srchVisible()[i];
    if (x) srchPlay(x.id, x.escuchar);
  }

  function srchPlay(id, url) {
    if (SRCH.playing !== null && SRCH.playing === id) {
      srchStop();
      srchRedraw();
      return;
    }
    const a = $("#srchAudio");
    srchStop();
    if (typeof url !== "string" || !/^https:\/\//i.test(url)) {
      toast("No se pudo reproducir esa canción");
      srchRedraw();
      return;
    }
    a.src = url;
    SRCH.playing = id;
    a.play().catch(() => {
      if (SRCH.playing !== id) return;
      toast("No se pudo reproducir esa canción");
      srchStop();
      srchRedraw();
    });
    srchRedraw();
  }

  async function srchUse(i, dir) {
    const x = dir ? DIRECTOR.suggestion(i) : srchVisible()[i];
    if (!x) return;
    if (x.tipo === "nd" && !await ask("Esta canción NO permite modificarla (recortarla o mezclarla ya es modificarla). ¿Usarla de todos modos?", "Usarla")) return;
    toast("⬇ Descargando «" + x.titulo + "»…");
    const ans = dir ? DIRECTOR.suggestionAnswer() : SRCH.ans;
    const song = { genero: (ans && typeof ans.genero === "string" && ans.genero) || "" };
    for (const k of Object.keys(x)) if (k !== "genero") song[k] = x[k];
    const r = await post("/api/musica/importar", { cancion: song });
    if (!r.ok) { toastReply(r); return; }
    srchStop();
    await MUSICA.lib();
    await DIRECTOR.libLoad();
    const director = dir || SRCH.ctx === "director";
    dlgClose("#srchmodal");
    srchRedraw();
    if (director && DIRECTOR.planShown()) {
      await DIRECTOR.useSong(r.archivo);
      toast("🎵 Lista: «" + x.titulo + "» va en tu video");
    } else if (EDITOR.work() && CLIPS.detail() && $("#musLanes")) {
      if (MUSICA.add(r.archivo, r.nombre, r.origen || "", false, r.credito || ""))
        toast("🎵 «" + x.titulo + "» agregada" + (x.tipo === "credito" || x.tipo === "nc" ? " · su crédito ya va en la descripción" : ""));
    }
  }

  // A result's buttons, in this dialog and in the director's suggestions.
  const SRCH_ROW_ACTIONS = {
    srchPlay: el => srchPlayAt(Number(el.dataset.i), el.dataset.dir === "true"),
    srchPage: el => srchPage(Number(el.dataset.i)),
    srchUse: busyAction(el => srchUse(Number(el.dataset.i), el.dataset.dir === "true")),
  };

  const SRCH_ACTIONS = Object.assign({
    srchClose: () => srchClose(),
    srchGo: busyAction(() => srchGo()),
    srchEx: el => srchEx(Number(el.dataset.i)),
    srchHide: el => { SRCH[el.dataset.what] = el.checked; srchList(); },
    srchLibs: () => { srchClose(); MUSICA.libraries(); },
  }, SRCH_ROW_ACTIONS);

  bindActions($("#srchmodal"), SRCH_ACTIONS);
  $("#srchmodal").addEventListener("click", e => { if (e.target === $("#srchmodal")) srchClose(); });

  return {
    open: srchOpen,
    // a result's row and its buttons, for the director's suggestions
    row: srchRow,
    rowActions: SRCH_ROW_ACTIONS,
    offlineHtml: srchOfflineHtml,
    // what the dialog is for, whether a search runs and the AI stage's note
    status: () => ({ ctx: SRCH.ctx, busy: SRCH.busy, note: SRCH.note }),
  };
})();
