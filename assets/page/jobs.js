// The job tray and the one poll loop over "/api/trabajos".
// One object, TRABAJOS, owns these names; the rest of the page reaches only
// what it returns.
const TRABAJOS = (() => {
  let JOBS = [];
  let wasRunning = new Set();
  // Cards the user closed, kept for this run of the program across reloads of
  // the page: the key holds the run's token, so a new run starts with none.
  const DISMISS_KEY = "tlv.cerrados." + TOKEN;
  const DISMISSED = new Set((() => {
    try { return JSON.parse(sessionStorage.getItem(DISMISS_KEY)) || []; } catch (e) { return []; }
  })());
  function dismissedSave() {
    try { sessionStorage.setItem(DISMISS_KEY, JSON.stringify([...DISMISSED])); } catch (e) { /* storage off: this page only */ }
  }
  // A closed card stays closed until its job runs again (the same key started
  // anew) or leaves the program's list.
  function dismissedPrune() {
    const before = DISMISSED.size;
    for (const id of [...DISMISSED]) {
      const j = JOBS.find(x => x.id === id);
      if (!j || j.corriendo) DISMISSED.delete(id);
    }
    if (DISMISSED.size !== before) dismissedSave();
  }
  let pollT = null;
  let dirSig = "";

  async function pollJobs() {
    clearTimeout(pollT);
    pollT = null;
    let list;
    try {
      list = await get("/api/trabajos");
    } catch (e) {
      // The program did not answer: ask again later, the tray stays as it was.
      clearTimeout(pollT);
      pollT = setTimeout(pollJobs, 5000);
      return;
    }
    JOBS = Array.isArray(list) ? list : [];
    dismissedPrune();
    for (const id of wasRunning) {
      const j = JOBS.find(x => x.id === id);
      if (!j || j.corriendo) continue;
      if (j.tipo === "ia") {
        if (!j.error) toast("IA lista: impactos marcados");
        CLIPS.load(true);
        if (j.clip === CLIPS.current()) CLIPS.open(j.clip);
      }
      if (j.tipo === "ffmpeg" || j.tipo === "rife") loadState();
      if (j.tipo === "director" && !j.error && !j.cancelado) toast("🎬 Video del Director IA listo ✔");
      if ((j.tipo === "director-ia" || j.tipo === "director-musica") && DIRECTOR.planShown()) DIRECTOR.jobEnded(j);
      if (j.cancelado) toast("Cancelado: no se guardó nada");
      else if ((j.tipo === "exportar" || j.tipo === "montaje") && !j.error) toast("Video listo ✔");
      else if (j.tipo === "publicar" && !j.error) toast(j.salida ? "¡Subido a YouTube! ✔" : "¡Enviado a tu bandeja de TikTok! ✔");
    }
    wasRunning = new Set(JOBS.filter(j => j.corriendo).map(j => j.id));
    renderTray();
    if (CLIPS.current()) CLIPS.renderSoft();
    if (DIRECTOR.planShown() && CUR_TAB === "director") {
      const sig = JSON.stringify(JOBS.filter(j => String(j.tipo).startsWith("director"))
        .map(j => [j.id, Math.round(Number(j.pct) || 0), j.corriendo, j.etapa]));
      if (sig !== dirSig && DIRECTOR.redraw()) dirSig = sig;
    }
    pollT = setTimeout(pollJobs, JOBS.some(j => j.corriendo) ? 1000 : 5000);
  }

  function renderTray() {
    const shown = JOBS.filter(j => !DISMISSED.has(j.id)).slice(0, 4);
    $("#jobs").innerHTML = shown.map(j => {
      let html = '<div class="job' + (j.error ? " err" : "") + '" data-id="' + esc(j.id) + '"><div class="job-h"><b title="' + esc(j.nombre) + '">' + esc(j.nombre) + "</b>";
      if (j.cancelable) html += '<button class="btn sm red" data-action="cancel">✕ Cancelar</button>';
      if (!j.corriendo) html += '<button class="x" aria-label="Cerrar" data-action="dismiss">✕</button>';
      html += '</div><div class="job-s" title="' + esc(j.error || j.etapa) + '">' + esc(j.error || j.etapa) + "</div>";
      if (j.corriendo) {
        html += '<div class="bar"><i style="width:' + Math.max(0, Math.min(100, Number(j.pct) || 0)) + '%"></i></div>';
      } else if (j.tipo === "publicar" && !j.error && !j.cancelado) {
        html += j.salida
          ? '<div class="btns" data-p="' + esc(j.salida) + '"><button class="btn sm" data-action="studio">Abrir en YouTube Studio</button></div>'
          : '<div class="okline small">Abre TikTok en tu celular: toca la notificación de tu bandeja para terminar y publicar.</div>';
      } else if (j.salida && j.tipo !== "ffmpeg" && j.tipo !== "rife" && !j.cancelado) {
        html += '<div class="btns" data-p="' + esc(j.salida) + '"><button class="btn sm" data-action="play">▶ Ver</button>' +
          '<button class="btn sm" data-action="folder">📂 Carpeta</button></div>';
      }
      return html + "</div>";
    }).join("");
  }

  async function cancelJob(id) {
    const r = await post("/api/cancelar", { id: id });
    toast(r.msg);
    pollJobs();
  }

  function dismiss(id) {
    DISMISSED.add(id);
    dismissedSave();
    pollJobs();
  }

  bindActions($("#jobs"), Object.assign({
    dismiss: el => dismiss(el.closest(".job").dataset.id),
  }, VIDEO_ACTIONS));

  // The content keeps room at the bottom for the tray (see .jobs).
  new ResizeObserver(() => {
    document.documentElement.style.setProperty("--trayh", $("#jobs").offsetHeight + "px");
  }).observe($("#jobs"));

  return {
    poll: pollJobs,
    cancel: cancelJob,
    // The program's jobs as the last poll found them.
    list: () => JOBS,
    // Whether the user closed the card of job `id`.
    dismissed: id => DISMISSED.has(id),
    // A job just started: its end is reported even when it ends before the
    // next poll has seen it running.
    expect: id => { wasRunning.add(id); },
  };
})();
