// The clips tab: days, the ranked list, highlights, the montage selection and
// the detail of one clip with its proposals. Values from clips reach event
// attributes only as data attributes or as indices of our own arrays.
// One object, CLIPS, owns the tab's names; the rest of the page reaches only
// what it returns.
const CLIPS = (() => {
  let LIST = [];         // the clips of the chosen day, as ranked
  let CUR = null;        // the id of the open clip
  let DET = null;        // the open clip's detail
  let FILTER = "todos";
  const SEL = new Set();  // a Set keeps the order in which the clips were ticked
  const PLAT = { vertical: "tiktok", horizontal: "twitch" };

  async function loadDays() {
    const days = await get("/api/dias");
    const sel = $("#dia");
    const before = sel.dataset.loaded ? sel.value : "";
    let html = '<option value="todos">Todos los días</option>';
    for (const d of days) html += '<option value="' + esc(d) + '">' + (d === S.hoy ? "Hoy · " : "") + esc(d) + "</option>";
    sel.innerHTML = html;
    if (before) sel.value = before;
    else sel.value = days.length && days[0] === S.hoy ? days[0] : "todos";
    if (sel.selectedIndex < 0) sel.value = "todos";
    sel.dataset.loaded = "1";
  }

  async function loadClips(keep) {
    const day = $("#dia").value || "todos";
    const answer = await get("/api/clips?dia=" + encodeURIComponent(day));
    LIST = (answer && answer.clips) || [];
    renderList();
    renderBest();
    // A clip drawn before its list came (a reload reopens it at once) gets
    // its place in the ranking now.
    const pill = DET && $("#detail .scorepill");
    if (pill) pill.textContent = scoreText(DET);
    if (!keep && CUR === null && LIST.length) openClip(LIST[0].id);
  }

  function tagsOf(c) {
    const tags = [];
    const tag = (cls, text, title) => tags.push('<span class="tag ' + cls + '"' + (title ? ' title="' + esc(title) + '"' : "") + ">" + esc(text) + "</span>");
    if (c.bajas) tag("green", c.bajas + (c.bajas > 1 ? " bajas" : " baja"));
    const labels = [];
    for (const k of c.motivos || [])
      for (const l of k.motivos || [])
        if (l !== "Baja" && !labels.includes(l)) labels.push(l);
    for (const l of labels.slice(0, 3)) tag("accent", l);
    if ((c.partida || "").includes("Victoria")) tag("gold", "Victoria");
    if (c.muerte) tag("red", "Muerte");
    if (c.carpeta === "Manual") tag("", "Manual");
    if (c.ia) tag("accent", "🧠 IA");
    if (c.archivado) tag("", "📌");
    if (c.editado) tag("accent", "✂ Editado");
    if (c.mic === "separado") tag("gold", "🎙 Mic aparte", "Tu micrófono viene aparte: puedes incluirlo o quitarlo");
    return '<div class="tags">' + tags.join("") + "</div>";
  }

  function visibleClips() {
    let list = LIST.filter(c => FILTER === "todos" || c.carpeta === FILTER);
    if ($("#orden").value === "new") {
      const key = c => String(c.fecha || "") + String(c.hora || "");
      list = list.slice().sort((a, b) => (key(a) < key(b) ? 1 : key(a) > key(b) ? -1 : 0));
    }
    return list;
  }

  // The list and the highlights are drawn in place (the timer reloads them
  // while the user may be pressing a row); the control the keyboard is on
  // keeps the focus, or hands it on when it goes (foco.js).
  function renderList() { keepFocus($("#list"), drawList); }

  function drawList() {
    const list = visibleClips();
    if (!list.length) {
      patchHtml($("#list"), '<p class="muted empty">No hay clips ' + (FILTER !== "todos" ? "de este tipo " : "") +
        "en este día. Mirvo los guarda solo cuando haces bajas o mueres (o con Ctrl+W).</p>");
      return;
    }
    patchHtml($("#list"), list.map(c => {
      // The line as text: the row cuts the title and the line to its width,
      // and their hover text shows them whole.
      let line = String(c.fecha ?? "") + " " + String(c.hora ?? "") + " · ";
      if (c.duracion !== undefined && c.duracion !== null) line += Number(c.duracion).toFixed(1) + " s";
      line += " → " + String(c.salida ?? "") + " s";
      if (c.lentos) line += " · " + c.lentos + (c.lentos >= 2 ? " lentos" : " lento");
      if (c.partida) line += " · " + c.partida;
      const cls = "row" + (c.id === CUR ? " on" : "") + (c.rank <= 3 && c.bajas ? " top" : "");
      const ticked = SEL.has(c.id);
      const pct = Math.max(0, Math.min(100, Number(c.puntuacion) || 0));
      return '<div class="' + cls + '" role="button" tabindex="0"' + (c.id === CUR ? ' aria-current="true"' : "") +
        ' data-id="' + esc(c.id) + '" data-action="clipOpen">' +
        '<button class="tick' + (ticked ? " on" : "") + '" aria-label="Elegir para montaje" aria-pressed="' + ticked + '" data-action="clipTick">' +
        (ticked ? "✓" : "") + "</button>" +
        '<span class="rank">#' + esc(c.rank) + "</span>" +
        '<img class="thumb" loading="lazy" alt="" src="' + esc("/thumb?id=" + encodeURIComponent(c.id)) + '">' +
        '<div class="rowbody"><div class="rowtitle" title="' + esc(c.titulo) + '">' + esc(c.titulo) + '</div><div class="rowline" title="' + esc(line) + '">' + esc(line) + "</div></div>" +
        '<span class="score">' + esc(c.puntuacion) + "</span>" +
        '<div class="rowfoot">' + tagsOf(c) + '<div class="bar"><i style="width:' + pct + '%"></i></div></div></div>';
    }).join(""));
  }

  let BEST_IDS = [];
  function renderBest() { keepFocus($("#bestbox"), drawBest); }

  function drawBest() {
    const withKills = LIST.filter(c => c.bajas);
    const top = withKills.slice(0, 3);
    if (!top.length) { patchHtml($("#bestbox"), ""); BEST_IDS = []; return; }
    const five = withKills.slice(0, 5);
    BEST_IDS = five.map(c => c.id);
    const secs = five.reduce((sum, c) => sum + (Number(c.salida) || 0), 0);
    const medals = ["🥇", "🥈", "🥉"];
    const day = $("#dia").value || "todos";
    let html = '<div class="card best"><div class="card-h"><h2>⭐ Propuestas destacadas</h2><span class="muted">lo que más te hace destacar ' +
      (day === "todos" ? "en todos tus clips" : "este día") + '</span></div><div class="best-items">';
    top.forEach((c, i) => {
      html += '<div class="best-item" role="button" tabindex="0" data-id="' + esc(c.id) + '" data-action="clipOpen"><b>' + medals[i] + " " + esc(c.titulo) +
        "</b><span>" + esc(c.puntuacion) + "/100 · " + esc(c.salida) + " s en vertical · " + esc((c.porque || []).slice(0, 2).join(" · ")) + "</span></div>";
    });
    if (five.length >= 2) {
      // One place (data-slot) for the control and its busy state, so the
      // focus stays on it and a second Enter starts nothing.
      const busy = !!montageJob(BEST_IDS, "vertical");
      html += '<div class="best-item mont" role="button" tabindex="0" data-slot="bestMontage"' +
        (busy ? ' aria-disabled="true"' : ' data-action="bestMontage"') + "><b>🎞 Montaje: lo mejor (" + five.length + " clips)</b><span>" +
        (busy ? "Ya se está haciendo · mira el avance abajo a la derecha"
          : "~" + Math.round(secs) + " s vertical · cámara lenta en cada baja · ideal para TikTok / Shorts") + "</span></div>";
    }
    patchHtml($("#bestbox"), html + "</div></div>");
  }

  function toggleSel(id, on) {
    if (on) SEL.add(id); else if (id !== null) SEL.delete(id);
    $("#selbar").classList.toggle("hide", SEL.size === 0);
    $("#selcount").textContent = SEL.size + " elegido" + (SEL.size > 1 ? "s" : "");
    renderList();
    renderMontages();
  }

  // The day, the ticked clips and the open clip carried over a reload of
  // the page (enlace.js); the days are listed already.
  function restore(state) {
    const day = $("#dia");
    if (state.dia && [...day.options].some(o => o.value === state.dia)) day.value = state.dia;
    for (const id of Array.isArray(state.sel) ? state.sel : []) if (typeof id === "string") SEL.add(id);
    if (SEL.size) toggleSel(null, false);
    if (typeof state.clip === "string" && state.clip) openClip(state.clip);
  }

  // The bar goes with «Desmarcar»: the focus on it rests on the list.
  function clearSel() {
    const had = $("#selbar").contains(document.activeElement);
    keepFocus($("#tab-clips"), () => {
      SEL.clear();
      $("#selbar").classList.add("hide");
      renderList();
    });
    if (had) focusRest($("#list"));
  }

  // The montage of these clips in this format that runs or waits, if any.
  function montageJob(ids, format) {
    const want = [...ids].sort().join("\n");
    return TRABAJOS.list().find(j => j.tipo === "montaje" && j.corriendo && String(j.id).startsWith("mont:" + format + ":") &&
      Array.isArray(j.clips) && [...j.clips].sort().join("\n") === want);
  }

  // The montage controls after the jobs changed: busy while their montage
  // runs or waits.
  function renderMontages() {
    renderBest();
    for (const b of document.querySelectorAll("#selbar [data-action=montage]")) {
      const busy = !!montageJob([...SEL], b.dataset.format);
      if (busy) b.setAttribute("aria-disabled", "true"); else b.removeAttribute("aria-disabled");
      b.title = busy ? "Ya se está haciendo" : "";
    }
  }

  function montage(el) {
    if (el.getAttribute("aria-disabled") === "true") return undefined;
    return montageIds([...SEL], el.dataset.format);
  }

  async function montageIds(ids, format) {
    const r = await post("/api/montaje", { ids: ids, formato: format });
    if (r.ok) toast("Montaje en camino: mira el avance abajo a la derecha"); else toastReply(r);
    if (r.falta_ffmpeg) loadState();
    await TRABAJOS.poll();
  }

  // The open clip drawn again (an analysis ended, an archive) waits while
  // the user types in one of its fields: the field is neither replaced nor
  // its text taken before the user leaves it; then the clip is drawn.
  let reopenWait = null;

  function reopenLater(id) {
    const typing = document.activeElement;
    if (!typesText(typing) || !$("#detail").contains(typing)) return false;
    if (reopenWait !== typing) {
      reopenWait = typing;
      typing.addEventListener("focusout", () => {
        reopenWait = null;
        // After the key that left it has moved the focus on.
        setTimeout(() => { if (CUR === id) openClip(id); }, 0);
      }, { once: true });
    }
    return true;
  }

  async function openClip(id) {
    const again = id === CUR && DET && DET.id === id;
    if (again && reopenLater(id)) return;
    // A change still waiting is saved for the clip it was made in; the
    // same clip keeps it over what is stored (the editor's working copy).
    if (!again) EDITOR.flush();
    CUR = id;
    renderList();
    // The same clip opened again (archived, analysed) keeps the keyboard's
    // place, and its drawing stays until the new one replaces it.
    const mark = focusMark($("#detail"));
    if (!again) $("#detail").innerHTML = '<div class="card"><p class="muted">Cargando…</p></div>';
    const sends = EDITOR.sends();
    const d = await get("/api/clip?id=" + encodeURIComponent(id));
    if (CUR !== id) return;  // another clip was opened meanwhile
    if (again && reopenLater(id)) return;
    // A save of the clip went out meanwhile: what came may be older than
    // what it stored, so the clip is asked for again once it is answered.
    if (again && (EDITOR.sends() !== sends || EDITOR.saving())) {
      if (!EDITOR.saving()) openClip(id);
      else setTimeout(() => { if (CUR === id) openClip(id); }, 200);
      return;
    }
    if (d.error) {
      $("#detail").innerHTML = '<div class="card"><p class="errline">' + esc(d.error) + "</p></div>";
      return;
    }
    DET = d;
    renderDetail();
    focusBack($("#detail"), mark);
  }

  function jobFor(kind, clip) {
    return TRABAJOS.list().find(j => j.tipo === kind && j.clip === clip);
  }

  function aiButtonHtml() {
    const job = jobFor("ia", CUR);
    const running = job && job.corriendo;
    const has = !!DET.ia_datos;
    const text = running ? "🧠 " + esc(job.etapa) + "…" : has ? "Volver a analizar con IA" : "Detectar impactos con IA";
    return '<button id="aiBtn" class="btn' + (has ? "" : " pri") + '" data-action="runAI"' + (running ? ' aria-disabled="true"' : "") + ">" + text + "</button>";
  }

  function aiErrorHtml() {
    const job = jobFor("ia", CUR);
    return job && !job.corriendo && job.error ? '<div class="errban"><b>IA</b> · ' + esc(job.error) + "</div>" : "";
  }

  function scoreText(d) {
    const listed = LIST.find(c => c.id === d.id);
    return d.puntuacion + "/100 · #" + (listed ? listed.rank : "?") + " del ranking";
  }

  function renderDetail() {
    const d = DET;
    let html = '<div class="card player"><video id="vid" controls preload="metadata" src="' + esc("/media?id=" + encodeURIComponent(d.id)) + '"></video>' +
      '<audio id="micaud" preload="auto" class="hide"></audio>' +
      EDITOR.gridHtml() + "</div>";
    html += '<div class="head"><h2>' + esc(d.titulo) + '</h2><span class="scorepill">' + esc(scoreText(d)) + "</span>" +
      '<span id="aiSlot">' + aiButtonHtml() + "</span>";
    if (d.carpeta !== "Manual")
      // The same control in both states: what a press does is read from the clip.
      html += '<button id="archBtn" class="btn" data-action="archive" aria-pressed="' + !!d.archivado + '">' + (d.archivado ? "📌 Archivado" : "📌 Archivar en Mirvo") + "</button>";
    html += '</div><div id="aiErr">' + aiErrorHtml() + "</div>";

    const kills = d.motivos || [];
    let killsHtml;
    if (kills.length) {
      killsHtml = '<table class="kills"><thead><tr><th>Seg.</th><th>Enemigo</th><th>Motivo</th><th>Lugar</th></tr></thead><tbody>' +
        kills.map(k => {
          const at = Math.max(0, (Number(k.segundo) || 0) - 1.5);
          let why = esc((k.motivos || []).join(" · "));
          if (k.arma) why += " (" + esc(k.arma) + ")";
          if (k.fuente === "ia") why += ' <span class="tag accent">IA</span>';
          return '<tr><td><a role="button" tabindex="0" data-action="clipSeek" data-t="' + at + '">' + fmt(k.segundo) + "</a></td><td>" + (k.enemigo ? esc(k.enemigo) : "—") +
            (k.nivel ? ' <span class="dim">nv ' + esc(k.nivel) + "</span>" : "") + "</td><td>" + why + "</td><td>" + esc(k.lugar) + "</td></tr>";
        }).join("") + "</tbody></table>";
    } else {
      killsHtml = '<p class="muted">' + (d.carpeta === "Manual"
        ? "Este clip manual no trae marcas: usa «Detectar impactos con IA» para encontrar las bajas."
        : "Sin bajas en este clip.") + (d.muerte ? " Te eliminó " + esc(d.muerte.asesino) + "." : "") + "</p>";
    }
    let whyHtml = '<ul class="why">' + (d.porque || []).map(p => "<li>" + esc(p) + "</li>").join("") + "</ul>";
    if (d.partida) whyHtml += '<p class="note">🗺 ' + esc(d.partida) + "</p>";
    if (d.ia_datos && d.ia_datos.descripcion) whyHtml += '<p class="note">🧠 ' + esc(d.ia_datos.descripcion) + " (" + esc(d.ia_datos._modelo) + ")</p>";
    if (d.mrv_resumen) whyHtml += '<p class="note">Mirvo: ' + esc(d.mrv_resumen) + "</p>";
    html += '<div class="two"><div class="card"><div class="card-h"><h2>Motivos de las bajas</h2></div>' + killsHtml +
      '</div><div class="card"><div class="card-h"><h2>Por qué está en el ranking</h2></div>' + whyHtml + "</div></div>";

    html += '<div class="two"><div class="card"><div class="card-h"><h2>📍 Eventos</h2><span class="muted">lo que pasó · siempre marcado</span></div>' +
      '<div id="edevs"></div></div>' +
      '<div class="card"><div class="card-h"><h2>🐢 Cámaras lentas</h2><span class="muted">quita, mueve o agrega</span></div>' +
      '<div id="edmarks" tabindex="-1" data-rest></div></div></div>';

    const edited = d.edicion && d.edicion.editado;
    html += '<div class="card" id="propsCard"><div class="card-h"><h2>Propuestas de clip</h2><span class="muted">' +
      (edited ? "con tu edición" : "edición automática: cámara lenta solo en los impactos importantes") +
      '</span></div><div id="props">' + propsHtml() + "</div></div>";
    keepFocus($("#detail"), () => {
      $("#detail").innerHTML = html;
      lastSig = jobSig();
      EDITOR.init();
    });
  }

  function propsHtml() { return (DET.propuestas || []).map((p, i) => propHtml(p, i)).join(""); }

  // The platform shown for proposal i: the one chosen for its orientation when
  // it has it, else its first.
  function platOf(i) {
    const p = DET.propuestas[i];
    const list = p.plataformas || [];
    return list.find(x => x.clave === PLAT[p.formato]) || list[0] || {};
  }

  function exportJob(format) {
    return TRABAJOS.list().find(j => j.tipo === "exportar" && j.clip === CUR && String(j.id).startsWith("exp:" + format + ":"));
  }

  function propHtml(p, i) {
    const chosen = platOf(i);
    const job = exportJob(p.formato);
    const running = job && job.corriendo;
    const vertical = p.formato === "vertical";
    let html = '<div class="prop" data-formato="' + esc(p.formato) + '"><div class="prop-h"><h3>' + (vertical ? "📱 " : "🖥 ") + esc(p.nombre) + "</h3>";
    // One place (data-slot) for the two, one button drawn in turn: the focus
    // on «⬇ Crear video» stays there on «Creando…», which does nothing, so
    // a second Enter neither starts nor cancels anything.
    html += running ? '<button class="btn" aria-disabled="true" data-slot="export' + i + '">Creando…</button>'
      : '<button class="btn' + (vertical ? " pri" : "") + '" data-action="export" data-i="' + i + '" data-slot="export' + i + '">⬇ Crear video</button>';
    html += '</div><div class="prop-info">' + esc(p.resolucion) + " · " + esc(p.duracion) + " s · " + esc(p.lento) +
      (p.avisos || []).map(a => '<span class="warnline">⚠ ' + esc(a) + "</span>").join("") + "</div>";
    if ((p.plataformas || []).length) {
      html += '<div class="platchips">' + (p.plataformas || []).map((x, k) =>
        '<button class="chip' + (x === chosen ? " on" : "") + '" data-action="plat" data-i="' + i + '" data-k="' + k + '">' + esc(x.nombre) + "</button>").join("") + "</div>";
      html += '<div class="ptext"><b>' + esc(chosen.titulo) + "</b>" + esc(chosen.descripcion) + "</div>";
      html += '<div class="btns"><button class="btn sm" data-action="copyTitle" data-i="' + i + '">Copiar título</button>' +
        '<button class="btn sm" data-action="copyDesc" data-i="' + i + '">Copiar descripción</button>' +
        '<button class="btn sm" data-action="upload" data-i="' + i + '">Abrir ' + esc(chosen.nombre) + " para subir</button></div>";
    }
    // The job's «✕ Cancelar» stands for «⬇ Crear video» while it runs: when
    // it goes, the focus on it goes back there.
    if (job) html += jobLineHtml(job, "export" + i);
    return html + "</div>";
  }

  function pickPlat(i, k) {
    const p = DET.propuestas[i];
    PLAT[p.formato] = p.plataformas[k].clave;
    renderDetail();
  }

  // Redraw in place when the open clip's jobs change (every poll while one
  // runs): the proposals and the AI button only, so the player keeps
  // playing, and a press on a proposal's control lands on it.
  let lastSig = "";
  function jobSig() { return JSON.stringify(TRABAJOS.list().filter(j => j.clip === CUR)); }
  function renderDetailSoft() {
    if (!DET || DET.id !== CUR || !$("#props")) return;
    const sig = jobSig();
    if (sig === lastSig) return;
    lastSig = sig;
    keepFocus($("#detail"), () => {
      patchHtml($("#props"), propsHtml());
      patchHtml($("#aiSlot"), aiButtonHtml());
      patchHtml($("#aiErr"), aiErrorHtml());
    });
  }

  async function exportClip(format) {
    const r = await post("/api/exportar", { id: CUR, formato: format });
    if (!r.ok) { toastReply(r); if (r.falta_ffmpeg) loadState(); }
    await TRABAJOS.poll();
  }

  async function runAI() {
    const r = await post("/api/ia", { id: CUR });
    if (!r.ok) { toastReply(r); if (r.falta_ffmpeg) loadState(); }
    await TRABAJOS.poll();
  }

  async function archive(on) {
    const r = await post("/api/archivar", { id: CUR, on: on });
    toastReply(r);
    openClip(CUR);
    loadClips(true);
  }

  // A save's answer: the clip's line in the list follows it.
  function savedEntry(d) {
    const c = LIST.find(x => x.id === d.id);
    if (!c) return;
    c.salida = d.salida;
    c.lentos = d.lentos;
    c.editado = d.editado;
    renderList();
  }

  // The proposals of the open clip after its edit changed.
  function propsRedraw() {
    const card = $("#propsCard");
    if (!card) return;
    card.querySelector(".card-h").innerHTML = '<h2>Propuestas de clip</h2><span class="muted">' +
      (DET.edicion && DET.edicion.editado ? "con tu edición" : "edición automática") + "</span>";
    keepFocus(card, () => { patchHtml($("#props"), propsHtml()); });
  }

  function seek(s) {
    const v = $("#vid");
    if (!v) return;
    v.currentTime = Math.max(0, Number(s) || 0);
    v.play().catch(() => {});
  }

  // The tab's controls, and the job line under the detail's proposals.
  const CLIP_ACTIONS = {
    clipOpen: el => openClip(el.dataset.id),
    clipTick: el => toggleSel(el.parentNode.dataset.id, !el.classList.contains("on")),
    bestMontage: busyAction(() => montageIds(BEST_IDS, "vertical")),
    montage: busyAction(el => montage(el)),
    clearSel: () => clearSel(),
    runAI: busyAction(() => runAI()),
    archive: () => archive(!(DET && DET.archivado)),
    clipSeek: el => seek(Number(el.dataset.t)),
    export: busyAction(el => exportClip(DET.propuestas[Number(el.dataset.i)].formato)),
    plat: el => pickPlat(Number(el.dataset.i), Number(el.dataset.k)),
    copyTitle: el => copyText(platOf(Number(el.dataset.i)).titulo),
    copyDesc: el => copyText(platOf(Number(el.dataset.i)).descripcion),
    upload: el => openUrl(platOf(Number(el.dataset.i)).subir),
  };

  bindActions($("#tab-clips"), Object.assign({}, VIDEO_ACTIONS, CLIP_ACTIONS));
  document.querySelectorAll("#chips .chip").forEach(b => b.addEventListener("click", () => {
    FILTER = b.dataset.f;
    document.querySelectorAll("#chips .chip").forEach(x => x.classList.toggle("on", x === b));
    renderList();
  }));
  $("#dia").addEventListener("change", () => loadClips(false));
  $("#orden").addEventListener("change", renderList);

  return {
    loadDays,
    load: loadClips,
    open: openClip,
    renderList,
    // The open clip's proposals and AI button after its jobs changed.
    renderSoft: renderDetailSoft,
    // The montage controls after the jobs changed.
    renderMontages,
    seek,
    // The clips listed, the open clip's id and its detail.
    list: () => LIST,
    current: () => CUR,
    // the ticked clips in tick order, and the place carried over a reload
    ticked: () => [...SEL],
    restore,
    detail: () => DET,
    // An edit's save answers with the clip's rebuilt detail, the truth from then on.
    setDetail: d => { DET = d; },
    savedEntry,
    propsRedraw,
    // The platform shown for the open clip's proposal i.
    platform: platOf,
  };
})();
