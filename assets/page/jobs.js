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

  // Jobs lost with the program. A running job never leaves the program's
  // list while it runs, and finished ones leave it only oldest first; one
  // the page saw running that the list no longer holds was lost with the run
  // of the program that had it (closed or killed before it ended). Its card
  // stays, saying so, until the user closes it. Both lists are kept across
  // reloads of the page (a reload follows the program's restart).
  // SEEN: the jobs seen running, each with the token of the run that had it.
  const SEEN_KEY = "tlv.trabajos.vistos";
  const LOST_KEY = "tlv.trabajos.perdidos";
  function keptList(key) {
    try {
      const v = JSON.parse(sessionStorage.getItem(key));
      return Array.isArray(v) ? v.filter(x => x && typeof x.id === "string") : [];
    } catch (e) {
      return [];
    }
  }
  function listSave(key, list) {
    try { sessionStorage.setItem(key, JSON.stringify(list)); } catch (e) { /* storage off: this page only */ }
  }
  let SEEN = keptList(SEEN_KEY);
  let LOST = keptList(LOST_KEY);

  // The token of the run that answers now, asked of the program; null when
  // nothing answers.
  async function runNow() {
    try {
      const r = await fetch("/", { cache: "no-store" });
      return r.ok ? pageToken(await r.text()) : null;
    } catch (e) {
      return null;
    }
  }

  // What a render job makes, as the exported list records it: the clip
  // ("montaje" and "director" for the montages) and the format (any for the
  // director's), read from the job's key ("~2" after an export's clip
  // tells apart two exports of one clip at once); null for other jobs.
  function videoOf(s) {
    const id = String(s.id);
    let m;
    if (s.tipo === "exportar" && (m = /^exp:([a-z]+):(.+?)(?:~\d+)?$/.exec(id))) return { clip: m[2], formato: m[1] };
    if (s.tipo === "montaje" && (m = /^mont:([a-z]+):/.exec(id))) return { clip: "montaje", formato: m[1] };
    if (s.tipo === "director") return { clip: "director", formato: null };
    return null;
  }

  // The paths of the exported videos such a job could have made.
  function videosLike(list, v) {
    return list.filter(e => e && e.clip === v.clip && (v.formato === null || e.formato === v.formato)).map(e => String(e.archivo));
  }

  // The exported list now; null when it cannot be read.
  async function exportedNow() {
    try {
      const list = await get("/api/exportados");
      return Array.isArray(list) ? list : null;
    } catch (e) {
      return null;
    }
  }

  async function lostFind() {
    const gone = SEEN.filter(s => !JOBS.some(j => j.id === s.id));
    let run = TOKEN;
    // Gone from the list of this page's own run: dropped only if another run answers.
    if (gone.some(s => s.run === TOKEN)) run = await runNow();
    const later = [];
    let exported;  // read once, when a lost render needs it
    for (const s of gone) {
      if (s.run !== TOKEN || (run !== null && run !== TOKEN)) {
        const id = "perdido:" + s.run + ":" + s.id;
        if (LOST.some(x => x.id === id)) continue;
        // A video listed now that was not when the job was first seen was
        // saved before the program closed.
        let saved = null;
        const v = videoOf(s);
        if (v && Array.isArray(s.antes)) {
          if (exported === undefined) exported = await exportedNow();
          if (exported) saved = videosLike(exported, v).some(a => !s.antes.includes(a));
        }
        LOST.unshift({ id: id, tipo: s.tipo, nombre: s.nombre, guardado: saved });
      } else if (run === null) {
        later.push(s);  // nothing answers to tell: asked again at the next poll
      }
      // else the same run dropped it: it ended and was pruned unseen.
    }
    if (gone.length) listSave(LOST_KEY, LOST);
    // A render seen for the first time: the videos like its own listed
    // before it ends.
    const fresh = JOBS.filter(j => j.corriendo && videoOf(j) && !SEEN.some(s => s.id === j.id));
    const before = fresh.length ? await exportedNow() : null;
    SEEN = later.concat(JOBS.filter(j => j.corriendo).map(j => {
      const had = SEEN.find(s => s.id === j.id);
      const s = { id: j.id, tipo: String(j.tipo || ""), nombre: String(j.nombre || ""), run: had ? had.run : TOKEN };
      if (had && had.antes) s.antes = had.antes;
      else if (!had && before && videoOf(j)) s.antes = videosLike(before, videoOf(j));
      return s;
    }));
    listSave(SEEN_KEY, SEEN);
  }

  // A lost job as the tray draws it. A render's video is said not saved only
  // when the exported list does not hold it.
  function lostCard(x) {
    const what = x.tipo === "publicar" ? " y el video no se subió"
      : !["exportar", "montaje", "director"].includes(x.tipo) ? " y no quedó hecho"
      : x.guardado ? "; el video está en Exportados, pero puede que no haya quedado terminado" : " y el video no se guardó";
    return { id: x.id, nombre: x.nombre, tipo: x.tipo, corriendo: false, cancelable: false,
      error: "Se interrumpió: Tolvana se cerró antes de terminar" + what + "." };
  }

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
    if (!LINK.inst) linkLearn();
    else linkRunCheck();
    await lostFind();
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
    CLIPS.renderMontages();
    if (CLIPS.current()) CLIPS.renderSoft();
    EDITOR.watch();
    AJUSTES.watch();
    if (DIRECTOR.planShown() && CUR_TAB === "director") {
      const sig = JSON.stringify(JOBS.filter(j => String(j.tipo).startsWith("director"))
        .map(j => [j.id, Math.round(Number(j.pct) || 0), j.corriendo, j.etapa]));
      if (sig !== dirSig && DIRECTOR.redraw()) dirSig = sig;
    }
    pollT = setTimeout(pollJobs, JOBS.some(j => j.corriendo) ? 1000 : 5000);
  }

  // The tray's cards are updated in place: a control that stays keeps its
  // element, so the focus on it and a press held on it (mouse down now, up
  // after the next poll) survive every poll.
  function renderTray() {
    const tray = $("#jobs");
    const shown = JOBS.filter(j => !DISMISSED.has(j.id)).concat(LOST.map(lostCard)).slice(0, 4);
    const keep = new Set(shown.map(j => j.id));
    for (const card of [...tray.children]) {
      if (!keep.has(card.dataset.id)) trayDrop(card);
    }
    let before = tray.firstElementChild;
    for (const j of shown) {
      let card = [...tray.children].find(c => c.dataset.id === j.id);
      if (!card) {
        card = document.createElement("div");
        card.dataset.id = j.id;
        card.tabIndex = -1;  // the focus rests here while its controls change
        card.setAttribute("role", "group");
        card.innerHTML = '<div class="job-h"><b></b></div><div class="job-s"></div><div class="job-t"></div>';
        tray.insertBefore(card, before);
      } else if (card !== before) {
        // Only a card that is out of its place moves (moving one takes the
        // focus from it); new jobs come first, so the others stay put.
        tray.insertBefore(card, before);
      }
      cardUpdate(card, j);
      before = card.nextElementSibling;
    }
  }

  function cardUpdate(card, j) {
    card.className = "job" + (j.error ? " err" : "");
    card.setAttribute("aria-label", j.nombre || "");
    const head = card.querySelector(".job-h");
    const name = head.querySelector("b");
    if (name.textContent !== String(j.nombre || "")) name.textContent = j.nombre || "";
    if (name.title !== String(j.nombre || "")) name.title = j.nombre || "";
    let cancel = head.querySelector('[data-action="cancel"]');
    let close = head.querySelector('[data-action="dismiss"]');
    if (j.cancelable && !cancel) {
      cancel = document.createElement("button");
      cancel.className = "btn sm red";
      cancel.dataset.action = "cancel";
      cancel.textContent = "✕ Cancelar";
      head.insertBefore(cancel, close);
    }
    if (cancel && j.cancelable) {
      // Which job it stops, told to whoever cannot see the card's name.
      const named = "Cancelar «" + String(j.nombre || "") + "»";
      if (cancel.getAttribute("aria-label") !== named) cancel.setAttribute("aria-label", named);
    } else if (!j.cancelable && cancel) {
      controlGone(cancel, card);
    }
    if (!j.corriendo && !close) {
      close = document.createElement("button");
      close.className = "x";
      close.setAttribute("aria-label", "Cerrar");
      close.dataset.action = "dismiss";
      close.textContent = "✕";
      head.appendChild(close);
    } else if (j.corriendo && close) {
      controlGone(close, card);
    }
    const status = String(j.error || j.etapa || "");
    const line = card.querySelector(".job-s");
    if (line.textContent !== status) line.textContent = status;
    if (line.title !== status) line.title = status;
    const tail = card.querySelector(".job-t");
    if (j.corriendo) {
      const pct = Math.max(0, Math.min(100, Number(j.pct) || 0)) + "%";
      let bar = tail.querySelector(".bar > i");
      if (!bar) {
        tailSet(tail, '<div class="bar"><i></i></div>', card);
        bar = tail.querySelector(".bar > i");
      }
      if (bar.style.width !== pct) bar.style.width = pct;
    } else if (j.tipo === "publicar" && !j.error && !j.cancelado) {
      tailSet(tail, j.salida
        ? '<div class="btns" data-p="' + esc(j.salida) + '"><button class="btn sm" data-action="studio">Abrir en YouTube Studio</button></div>'
        : '<div class="okline small">Abre TikTok en tu celular: toca la notificación de tu bandeja para terminar y publicar.</div>', card);
    } else if (j.salida && j.tipo !== "ffmpeg" && j.tipo !== "rife" && !j.cancelado) {
      tailSet(tail, '<div class="btns" data-p="' + esc(j.salida) + '"><button class="btn sm" data-action="play">▶ Ver</button>' +
        '<button class="btn sm" data-action="folder">📂 Carpeta</button></div>', card);
    } else {
      tailSet(tail, "", card);
    }
  }

  // The lower part of a card, replaced only when it changed.
  function tailSet(tail, html, card) {
    if (tail.drawn === html) return;
    const had = tail.contains(document.activeElement);
    tail.drawn = html;
    tail.innerHTML = html;
    if (had) card.focus({ preventScroll: true });
  }

  // A control of a card goes: the focus on it stays on its card.
  function controlGone(el, card) {
    const had = document.activeElement === el;
    el.remove();
    if (had) card.focus({ preventScroll: true });
  }

  // A card leaves the tray (closed, or pushed out by newer jobs): the focus
  // in it rests on the tray, never on another card's control, where a
  // second press would close or cancel that one too; with no card left,
  // on a place of rest near the tray.
  function trayDrop(card) {
    const had = card.contains(document.activeElement);
    card.remove();
    if (had) focusRest($("#jobs"));
  }

  async function cancelJob(id) {
    const r = await post("/api/cancelar", { id: id });
    toastReply(r);
    pollJobs();
  }

  function dismiss(id) {
    if (LOST.some(x => x.id === id)) {
      LOST = LOST.filter(x => x.id !== id);
      listSave(LOST_KEY, LOST);
      renderTray();
      return;
    }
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
