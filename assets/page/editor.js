// The clip editor under the player: pieces kept or removed, slow spans,
// events, the game and voice switches, the preview and the saves. It works on
// a copy of the detail's "edicion"; every save answers with the rebuilt detail,
// which is the truth from then on. Clip ids, event texts and labels reach the
// markup only escaped as text, and event attributes carry indices only.
// One object, EDITOR, owns its names; the clips tab and the music rows reach
// only what it returns.
const EDITOR = (() => {
  const det = () => CLIPS.detail();  // the open clip's detail
  let ED = null;       // working copy of the detail's "edicion"
  let EDSEL = -1;      // selected piece
  let EDSLOW = -1;     // selected slow span
  let EDDRAG = null;   // slow-span drag in progress
  let edSaveT = null;  // pending save timer
  let edRAF = null;    // frame loop
  let EDPREV = false;  // the video plays as the finished cut
  let edNoClick = false;
  const EPS = 0.08;
  // The save waiting for its timer, captured at the change: the clip it belongs
  // to and the body as it stood, so that opening another clip sends it first.
  let edPending = null;
  let edQueue = Promise.resolve();  // saves and resets go out one at a time
  let edBusy = 0;                   // saves sent and not yet answered
  // Saves that did not reach the program, by clip id: each the whole edit as
  // it last stood, sent again when the program answers (or after the page's
  // reload, which carries them over).
  const edUnsent = new Map();
  // By clip id, the stamp ("sello") of the stored edit this page's working
  // copy stands on; every save names it as its "base", and the program
  // refuses a save whose base is no longer what it holds, so an edit kept
  // here never replaces a newer one stored meanwhile (another window).
  const edStamps = new Map();
  const edQueued = new Map();     // saves of a clip queued and not yet answered
  // Saves and resets refused because a newer edit is stored, by clip id: the
  // user's edit (or `reset`) and the stored detail, until the user chooses
  // which stays.
  const edConflicts = new Map();
  // The clip whose stored edit, changed in another window, replaced what this
  // window showed; the status line says so until the user changes it.
  let edElsewhere = null;
  let edWatching = false;  // a look at the stored edit's stamp is out
  let edSends = 0;         // saves and resets sent so far by this page

  function edDur() { return Number(det() && det().duracion) > 0 ? Number(det().duracion) : 1; }
  function edMin() { return ED && Number(ED.min_lento) > 0 ? Number(ED.min_lento) : 0.15; }
  function edMax() { return ED && Number(ED.max_lento) > 0 ? Number(ED.max_lento) : 12; }
  function edVel() { return ED && Number(ED.velocidad) > 0 ? Number(ED.velocidad) : 0.35; }
  function f2(n) { return (Math.round(Number(n) * 100) / 100).toFixed(2); }
  function edPct(t) { return Math.max(0, Math.min(100, t / edDur() * 100)); }
  function edVid() { return $("#vid"); }
  function edNow() { const v = edVid(); return v ? Number(v.currentTime) || 0 : 0; }
  function edMic() { return (ED && ED.microfono) || {}; }
  function edVoiceApart() { return edMic().modo === "separado"; }

  function edAt(t) { return ED.piezas.findIndex(p => p.a <= t && t < p.b); }
  function edCovered(t) { return ED.lentos.findIndex(s => s.a - 0.000001 <= t && t <= s.b + 0.000001); }
  function edNear(t) {
    let best = null, dist = 0.6;
    for (const e of ED.eventos || []) {
      const d = Math.abs(Number(e.t) - t);
      if (d <= dist && (best === null || d < dist)) { best = e; dist = d; }
    }
    return best;
  }

  // Markup of the player's rows, notes, buttons and legend (the detail view
  // puts it under the video).
  function edGridHtml() {
    const kbd = k => ' <kbd>' + k + "</kbd>";
    return '<div class="edgrid">' +
      '<div class="edlab">🎬 VIDEO</div><div id="edtl" class="edtl"></div>' +
      '<div class="edlab" id="labJuego"></div><div id="laneJuego" class="lane"></div>' +
      '<div class="edlab" id="labMic"></div><div id="laneMic" class="lane"></div>' +
      '<div id="musLanes" class="muslanes" tabindex="-1" data-rest></div>' + MUSICA.addRowHtml() +
      "</div>" +
      '<p id="edmicinfo" class="muted small"></p>' +
      '<p id="musinfo" class="muted small"></p>' +
      '<div class="edbar">' +
      '<button class="btn sm" data-action="edSplit" title="Parte el pedazo donde está la línea blanca">✂ Partir' + kbd("S") + "</button>" +
      '<button class="btn sm" id="edToggle" data-action="edToggle"></button>' +
      '<span class="edsep"></span>' +
      '<button class="btn sm" data-action="edStart" title="Todo lo de antes de la línea blanca se quita">⇤ Empieza aquí</button>' +
      '<button class="btn sm" data-action="edEnd" title="Todo lo de después de la línea blanca se quita">Termina aquí ⇥</button>' +
      '<button class="btn sm" data-action="edAddSlow" title="Agrega una cámara lenta donde está la línea blanca">🐢 Lenta aquí' + kbd("L") + "</button>" +
      '<button class="btn sm hide" id="edDelSlowBtn" data-action="edDelSlow" title="Quita la cámara lenta seleccionada (el evento se queda)">✕ Quitar cámara lenta' + kbd("Supr") + "</button>" +
      '<span class="edsep"></span>' +
      '<button class="btn sm pri" id="edPrevBtn" data-action="edPreview">▶ Vista previa' + kbd("P") + "</button>" +
      '<button class="btn sm pri" data-action="edReset" title="Borra tus cambios de este clip: cortes, cámaras lentas, audio y música vuelven a como los propone Tolvana">↺ Restablecer original</button>' +
      '<span id="edst" class="edst" tabindex="-1" data-rest></span></div>' +
      '<div class="edleg"><span><i class="swatch keep"></i>Se queda</span><span><i class="swatch cut"></i>Quitado</span>' +
      '<span><i class="swatch slow"></i>Cámara lenta (arrastra sus orillas)</span><span><i class="swatch baja"></i>Baja</span>' +
      '<span><i class="swatch imp"></i>Impacto (IA)</span><span><i class="swatch dead"></i>Derribo / muerte</span>' +
      "<span>Clic = mover la línea · ← → = 1 cuadro · Mayús+← → = 1 s</span></div>";
  }

  function edInit() {
    cancelAnimationFrame(edRAF);
    // A change still waiting belongs to the clip it was made in: send it now
    // rather than lose it with the working copy.
    const mine = det() && ((edPending && edPending.id === det().id) || (edQueued.get(det().id) || 0) > 0);
    if (mine && ED && ED.__id === det().id) {
      // Redrawing the same clip (a platform chip, an analysis that ended)
      // while a change of it waits or is on its way: keep the newer working
      // copy (the save's answer brings the stored one); the events marked
      // are not the user's and come as stored.
      const stored = det().edicion;
      if (stored && Array.isArray(stored.eventos)) ED.eventos = stored.eventos;
    } else {
      edFlush();
      edElsewhere = null;
      ED = det() && det().edicion ? JSON.parse(JSON.stringify(det().edicion)) : null;
      if (ED) { ED.__id = det().id; edKnow(det()); }
      EDSEL = -1;
      EDSLOW = -1;
      MUSICA.deselect();
    }
    EDDRAG = null;
    MUSICA.dragEnd();
    EDPREV = false;
    MUSICA.stop();
    const v = edVid();
    if (!ED || !v) return;
    ED.piezas = ED.piezas || [];
    ED.lentos = ED.lentos || [];
    for (const ev of ["seeked", "pause", "play", "ratechange"]) v.addEventListener(ev, () => micSync(true));
    v.addEventListener("ended", () => { EDPREV = false; micSync(true); });
    const tl = $("#edtl");
    tl.addEventListener("pointerdown", edPointerDown);
    tl.addEventListener("pointermove", edPointerMove);
    tl.addEventListener("pointerup", edPointerUp);
    tl.addEventListener("pointercancel", edPointerUp);
    tl.addEventListener("click", edTrackClick);
    for (const id of ["#laneJuego", "#laneMic"]) {
      $(id).addEventListener("click", e => {
        const r = e.currentTarget.getBoundingClientRect();
        v.currentTime = Math.max(0, Math.min(1, (e.clientX - r.left) / (r.width || 1))) * edDur();
      });
    }
    MUSICA.lib().then(() => { if (ED && det() && ED.__id === det().id) MUSICA.draw(); });
    micSetup();
    edDraw();
    const loop = () => { edLoop(); edRAF = requestAnimationFrame(loop); };
    edRAF = requestAnimationFrame(loop);
  }

  // ---- the track -----------------------------------------------------------

  function edTimeAt(clientX) {
    const r = $("#edtl").getBoundingClientRect();
    return Math.max(0, Math.min(edDur(), (clientX - r.left) / (r.width || 1) * edDur()));
  }

  function edPointerDown(e) {
    const span = e.target.closest(".eds");
    if (!span || !ED) return;
    const i = Number(span.dataset.i);
    const handle = e.target.closest(".edh");
    const s = ED.lentos[i];
    EDSLOW = i;
    EDSEL = -1;
    EDDRAG = { i: i, h: handle ? handle.dataset.h : "m", t0: edTimeAt(e.clientX), a: s.a, b: s.b, moved: false };
    $("#edtl").setPointerCapture(e.pointerId);
    edVid().pause();
    edDrawTrack();
    edDrawButtons();
  }

  function edPointerMove(e) {
    if (!EDDRAG) return;
    const t = edTimeAt(e.clientX);
    if (!EDDRAG.moved && Math.abs(t - EDDRAG.t0) <= 0.02) return;
    EDDRAG.moved = true;
    const s = ED.lentos[EDDRAG.i], mn = edMin(), mx = edMax(), len = edDur();
    const v = edVid();
    if (EDDRAG.h === "a") {
      s.a = Math.max(0, Math.max(s.b - mx, Math.min(t, s.b - mn)));
      v.currentTime = s.a;
    } else if (EDDRAG.h === "b") {
      s.b = Math.min(len, Math.min(s.a + mx, Math.max(t, s.a + mn)));
      v.currentTime = s.b;
    } else {
      const L = EDDRAG.b - EDDRAG.a;
      s.a = Math.max(0, Math.min(len - L, EDDRAG.a + (t - EDDRAG.t0)));
      s.b = s.a + L;
      v.currentTime = s.a;
    }
    edDrawTrack();
    const L = s.b - s.a;
    $("#edst").textContent = "🐢 " + fmt(s.a) + " → " + fmt(s.b) + " · " + f2(L) + " s (" + f2(L / edVel()) + " s en el video)";
  }

  function edPointerUp() {
    if (!EDDRAG) return;
    const d = EDDRAG;
    EDDRAG = null;
    edNoClick = true;
    setTimeout(() => { edNoClick = false; }, 0);
    if (d.moved) {
      edFixOrder();
      edChanged();
    } else {
      edVid().currentTime = Math.max(0, ED.lentos[d.i].a - 1);
      edDraw();
    }
  }

  function edTrackClick(e) {
    if (edNoClick || !ED || e.target.closest(".eds")) return;
    const t = edTimeAt(e.clientX);
    edVid().currentTime = t;
    EDSLOW = -1;
    MUSICA.deselect();
    EDSEL = edAt(t);
    edDraw();
  }

  // Sorts the spans by start and keeps the selected one selected.
  function edFixOrder() {
    const sel = EDSLOW >= 0 ? ED.lentos[EDSLOW] : null;
    ED.lentos.sort((x, y) => x.a - y.a);
    EDSLOW = sel ? ED.lentos.indexOf(sel) : -1;
  }

  // ---- drawing -------------------------------------------------------------

  function edEventColour(type) {
    if (type === "impacto") return "imp";
    if (type === "muerte" || type === "derribo") return "dead";
    if (type === "fin_killcam") return "faint";
    if (type === "derribaste" || type === "derribaste_mrv") return "cyan";
    return "baja";
  }

  const ED_TYPES = {
    baja: ["Baja", "green"], derribaste: ["Derribaste", "green"], derribaste_mrv: ["Derribaste", "green"],
    impacto: ["IA", "gold"], derribo: ["Te derribaron", "red"], muerte: ["Muerte", "red"], fin_killcam: ["Killcam", ""],
  };

  function edCutsHtml() {
    return ED.piezas.map(p => p.on ? "" :
      '<i class="cutov" style="left:' + edPct(p.a) + "%;width:" + (edPct(p.b) - edPct(p.a)) + '%"></i>').join("");
  }

  function edDrawTrack() {
    const tl = $("#edtl");
    if (!tl || !ED) return;
    let html = "";
    ED.piezas.forEach((p, i) => {
      html += '<div class="edp' + (p.on ? " on" : " off") + (i === EDSEL ? " sel" : "") + '" style="left:' + edPct(p.a) +
        "%;width:" + (edPct(p.b) - edPct(p.a)) + '%">' + (p.on ? "" : "<span>quitado</span>") + "</div>";
    });
    ED.lentos.forEach((s, i) => {
      html += '<div class="eds' + (i === EDSLOW ? " sel" : "") + '" data-i="' + i + '" style="left:' + edPct(s.a) + "%;width:" +
        (edPct(s.b) - edPct(s.a)) + '%" title="' + esc("Cámara lenta " + fmt(s.a) + "–" + fmt(s.b) + " · arrastra las orillas para cambiarla") +
        '"><i class="edh" data-h="a"></i><span>🐢</span><i class="edh" data-h="b"></i></div>';
    });
    (ED.eventos || []).forEach(ev => {
      html += '<div class="edev ' + edEventColour(ev.tipo) + '" style="left:' + edPct(Number(ev.t)) + '%" title="' + esc(ev.texto) + '"><i></i></div>';
    });
    html += '<div class="edph" style="left:' + edPct(edNow()) + '%"></div>';
    tl.innerHTML = html;
  }

  function edDrawButtons() {
    const sel = EDSEL >= 0 ? EDSEL : edAt(edNow());
    const removed = sel >= 0 && ED.piezas[sel] && !ED.piezas[sel].on;
    $("#edToggle").innerHTML = (removed ? "↩ Recuperar pedazo" : "🗑 Quitar pedazo") + (EDSLOW >= 0 ? "" : " <kbd>Supr</kbd>");
    $("#edDelSlowBtn").classList.toggle("hide", EDSLOW < 0);
  }

  function edStatusText() {
    const id = det().id;
    if (edConflicts.has(id)) return "⚠ Sin guardar: hay una edición guardada más nueva; elige cuál conservar";
    // A save with no answer while the program does not answer is not stored.
    if (edUnsent.has(id) || (LINK.down && (edBusy || edSaveT)))
      return "⚠ Sin guardar: Tolvana no responde; se guarda en cuanto conteste";
    if (edSaveT || edBusy) return "Guardando…";
    const kept = ED.piezas.filter(p => p.on);
    const secs = kept.reduce((n, p) => n + (p.b - p.a), 0);
    const out = Number(det().plan && det().plan.salida) || 0;
    return (edElsewhere === id ? "↻ Se cambió en otra ventana: ya ves la edición guardada · " : "") + kept.length + " pedazo(s) · " + secs.toFixed(1) + " s del clip → video " + out.toFixed(1) + " s" +
      (det().edicion && det().edicion.editado ? " · ✔ editado" : " · automático");
  }

  // The cards and rows are drawn again as a whole; the control the keyboard
  // is on keeps the focus (foco.js).
  function edDraw() { keepFocus($("#detail"), edDrawAll); }

  function edDrawAll() {
    if (!ED || !$("#edtl")) return;
    edDrawTrack();
    edDrawButtons();
    if (!EDDRAG) $("#edst").textContent = edStatusText();
    const evs = ED.eventos || [];
    $("#edevs").innerHTML = !evs.length
      ? '<p class="muted">Este clip no trae eventos marcados. Usa «Detectar impactos con IA» o pon cámaras lentas a mano.</p>'
      : evs.map((ev, k) => {
        const type = ED_TYPES[ev.tipo] || [ev.tipo, ""];
        const covered = edCovered(Number(ev.t));
        return '<div class="edrow"><a role="button" tabindex="0" title="Ver este momento" data-action="edSeek" data-t="' + Math.max(0, Number(ev.t) - 1.5) + '">' + fmt(ev.t) + "</a>" +
          '<span class="tag ' + type[1] + '">' + esc(type[0]) + '</span><span class="grow">' + esc(ev.texto) + "</span>" +
          // One place per event (data-slot): the focus on «🐢 Poner lenta»
          // goes to the link that replaces it.
          (covered >= 0 ? '<a class="slowon" role="button" tabindex="0" data-action="edPick" data-i="' + covered + '" data-slot="ev' + k + '">🐢 con cámara lenta</a>'
            : '<button class="btn sm" title="Pone cámara lenta en este momento" data-action="edSlowFor" data-i="' + k + '" data-slot="ev' + k + '">🐢 Poner lenta</button>') + "</div>";
      }).join("");
    const len = edDur(), vel = edVel();
    $("#edmarks").innerHTML = !ED.lentos.length
      ? '<p class="muted">Sin cámara lenta: el video va a velocidad normal. Pon la línea blanca donde quieras y presiona «🐢 Lenta aquí», o usa «🐢 Poner lenta» en un evento.</p>'
      : ED.lentos.map((s, i) => {
        const L = s.b - s.a;
        const out = !ED.piezas.some(p => p.on && p.a < s.b && s.a < p.b);
        const label = s.evento || "tuya";
        return '<div class="edslow' + (i === EDSLOW ? " sel" : "") + '"><div class="edrow"><a role="button" tabindex="0" data-action="edPick" data-i="' + i + '">' + fmt(s.a) + "</a>" +
          '<span class="grow" title="' + esc(s.evento || "Cámara lenta tuya") + '">' + f2(L) + " s → " + f2(L / vel) + " s en el video · " + esc(label) + "</span>" +
          (out ? '<span class="tag red" title="Está en un pedazo quitado: no sale en el video">fuera</span>' : "") +
          '<button class="x" title="Quitar (el evento se queda)" data-action="edDelSlow" data-i="' + i + '">✕</button></div>' +
          '<div class="edrow edfields"><span class="edfld">desde <input type="number" step="0.05" min="0" max="' + len.toFixed(2) + '" value="' + f2(s.a) +
          '" data-change="edEdge" data-i="' + i + '" data-edge="a"><button class="btn sm" title="Que empiece donde está la línea blanca" data-action="edEdgeHere" data-i="' + i + '" data-edge="a">⇤ aquí</button></span>' +
          '<span class="edfld">hasta <input type="number" step="0.05" min="0" max="' + len.toFixed(2) + '" value="' + f2(s.b) +
          '" data-change="edEdge" data-i="' + i + '" data-edge="b"><button class="btn sm" title="Que acabe donde está la línea blanca" data-action="edEdgeHere" data-i="' + i + '" data-edge="b">aquí ⇥</button></span></div></div>';
      }).join("");
    trkDraw();
  }

  function trkDraw() {
    if (!ED || !$("#laneJuego")) return;
    const v = edVid();
    const id = encodeURIComponent(det().id);
    const head = '<div class="edph" style="left:' + edPct(edNow()) + '%"></div>';
    const on = ED.juego !== false;
    const mic = edMic();
    const mixed = mic.modo === "integrado" || mic.modo === "desconocido";
    $("#labJuego").innerHTML = '<label class="sw" title="Sonido del juego en este video"><input type="checkbox" aria-label="Sonido del juego en este video"' +
      (on ? " checked" : "") + ' data-change="edGame"><i></i></label><span' + (on ? "" : ' class="struck"') + ">🎮 " +
      (mixed ? "JUEGO + VOZ" : "JUEGO") + "</span>";
    $("#laneJuego").innerHTML = '<img class="wave" alt="" src="' + esc("/wave?id=" + id + "&src=juego") + '" data-drop>' +
      edCutsHtml() + (on ? "" : '<div class="muteov">🔇 Silenciado en este video</div>') + head;
    if (v) v.muted = !on;
    if (edVoiceApart()) {
      const inc = mic.incluir !== false;
      $("#labMic").innerHTML = '<label class="sw" title="Mi voz en este video"><input type="checkbox" aria-label="Mi voz en este video"' +
        (inc ? " checked" : "") + ' data-change="edVoice"><i></i></label><span' + (inc ? "" : ' class="struck"') + ">🎙 MI VOZ</span>";
      const shift = (Number(mic.desfase) || 0) / edDur() * 100;
      $("#laneMic").innerHTML = '<img class="wave" alt="" style="left:' + shift + '%" src="' + esc("/wave?id=" + id + "&src=mic") + '" data-drop>' +
        edCutsHtml() + (inc ? "" : '<div class="muteov">🔇 Tu voz no va en este video</div>') + head;
      $("#edmicinfo").textContent = "";
    } else {
      $("#labMic").innerHTML = '<span title="No se puede activar o quitar en este clip">🔒 🎙 MI VOZ</span>';
      let line;
      if (mixed) line = "🔒 Tu voz viene <b>mezclada en el canal del juego</b>: en este clip no se puede quitar ni subir por separado";
      else if (mic.modo === "falta") line = "⚠ Mirvo dice que tu voz viene aparte, pero no encuentro su archivo junto al clip";
      else line = "Este clip no trae micrófono";
      $("#laneMic").innerHTML = '<div class="locked"><span>' + line + "</span></div>" + head;
      $("#edmicinfo").textContent = "Para elegir tu voz en cada video, en Mirvo (versión 0.10.43 o más nueva) apaga " +
        "«Micrófono dentro del video» (en sus Ajustes, «Audio»): así cada clip nuevo guarda tu voz aparte. " +
        "Los clips grabados antes la traen mezclada.";
    }
    MUSICA.draw();
  }

  // ---- changes -------------------------------------------------------------

  function edGame(on) { ED.juego = on; edChanged(); }
  function edVoice(on) { ED.microfono = Object.assign({}, ED.microfono, { incluir: on }); micSetup(); edChanged(); }

  function edCut(t) {
    const i = edAt(t);
    if (i < 0) return -1;
    const p = ED.piezas[i];
    if (t - p.a < EPS || p.b - t < EPS) return i;
    ED.piezas.splice(i, 1, { a: p.a, b: t, on: p.on }, { a: t, b: p.b, on: p.on });
    return i + 1;
  }

  function edSplit() {
    if (!ED) return;
    const n = ED.piezas.length;
    const i = edCut(edNow());
    if (ED.piezas.length === n) { toast("Mueve la línea blanca dentro de un pedazo (no en la orilla)"); return; }
    EDSEL = i;
    edChanged();
  }

  function edToggle() {
    if (!ED) return;
    if (EDSLOW >= 0) { edDelSlow(); return; }
    const i = EDSEL >= 0 ? EDSEL : edAt(edNow());
    const p = ED.piezas[i];
    if (!p) return;
    if (p.on && ED.piezas.filter(x => x.on).length <= 1) { toast("Es el último pedazo: no se puede quitar"); return; }
    p.on = !p.on;
    EDSEL = i;
    edChanged();
  }

  function edStart() {
    if (!ED) return;
    const t = edNow();
    edCut(t);
    for (const p of ED.piezas) if (p.b <= t + 0.001) p.on = false;
    if (!ED.piezas.some(p => p.on) && ED.piezas.length) ED.piezas[ED.piezas.length - 1].on = true;
    EDSEL = -1;
    edChanged();
  }

  function edEnd() {
    if (!ED) return;
    const t = edNow();
    edCut(t);
    for (const p of ED.piezas) if (p.a >= t - 0.001) p.on = false;
    if (!ED.piezas.some(p => p.on) && ED.piezas.length) ED.piezas[0].on = true;
    EDSEL = -1;
    edChanged();
  }

  function edPushSlow(a, b, text) {
    a = Math.max(0, a);
    b = Math.min(edDur(), b);
    if (b - a < edMin()) { toast("Muy cerca del final del clip"); return; }
    const s = { a: a, b: b, evento: text || "" };
    ED.lentos.push(s);
    ED.lentos.sort((x, y) => x.a - y.a);
    EDSLOW = ED.lentos.indexOf(s);
    EDSEL = -1;
    edChanged();
  }

  function edAddSlow() {
    if (!ED) return;
    const t = edNow();
    const i = edCovered(t);
    if (i >= 0) {
      EDSLOW = i;
      EDSEL = -1;
      edDraw();
      toast("Ya hay cámara lenta aquí: arrastra sus orillas o quítala con ✕");
      return;
    }
    const near = edNear(t);
    edPushSlow(t - 0.5, t + 0.5, near ? near.texto : "");
  }

  function edSlowFor(k) {
    const ev = (ED.eventos || [])[k];
    if (!ev) return;
    const t = Number(ev.t);
    if (Array.isArray(ev.ventana) && ev.ventana.length === 2) edPushSlow(Number(ev.ventana[0]), Number(ev.ventana[1]), ev.texto);
    else edPushSlow(t - 0.5, t + 0.5, ev.texto);
  }

  function edDelSlow(i) {
    if (i === undefined) i = EDSLOW;
    if (!ED || !ED.lentos[i]) return;
    ED.lentos.splice(i, 1);
    EDSLOW = -1;
    edChanged();
    toast("Cámara lenta quitada · el evento se queda marcado");
  }

  function edPick(i) {
    if (!ED.lentos[i]) return;
    EDSLOW = i;
    EDSEL = -1;
    edVid().currentTime = Math.max(0, ED.lentos[i].a - 1);
    edDraw();
  }

  function edSetSlow(i, edge, value) {
    const s = ED.lentos[i];
    const x = typeof value === "string" && value.trim() === "" ? NaN : Number(value);
    if (!s || !Number.isFinite(x)) { edDraw(); return; }
    const len = edDur(), mn = edMin(), mx = edMax();
    const val = Math.max(0, Math.min(len, x));
    if (edge === "a") s.a = Math.max(s.b - mx, Math.min(val, s.b - mn));
    else s.b = Math.min(s.a + mx, Math.max(val, s.a + mn));
    s.a = Math.max(0, s.a);
    s.b = Math.min(len, s.b);
    EDSLOW = i;
    EDSEL = -1;
    edFixOrder();
    edChanged();
  }

  // ---- saving --------------------------------------------------------------

  function edBody() {
    const mic = edMic();
    return {
      id: det().id,
      piezas: ED.piezas.map(p => ({ a: p.a, b: p.b, on: !!p.on })),
      lentos: ED.lentos.map(s => ({ a: s.a, b: s.b, evento: s.evento || "" })),
      microfono: mic.modo === "separado" ? mic.incluir !== false : null,
      juego: ED.juego === false ? false : null,
      musica: (ED.musica || []).map(m => ({
        archivo: m.archivo, nombre: m.nombre, desde: m.desde, vol: m.vol, on: m.on,
        origen: m.origen || "", credito: m.credito || "", fundido: !!m.fundido, partes: m.partes || [],
      })),
    };
  }

  function edChanged() {
    edElsewhere = null;
    clearTimeout(edSaveT);
    edPending = { id: det().id, body: edBody() };
    edSaveT = setTimeout(edSave, 350);
    edDraw();
    if ($("#edst")) $("#edst").textContent = "Guardando…";
  }

  // Sends the waiting save at once (another clip is opening).
  function edFlush() {
    if (!edPending) return;
    clearTimeout(edSaveT);
    edSave();
  }

  // The stored edit the working copy of a clip stands on, from a detail
  // drawn into the editor or answered to a save of this page.
  function edKnow(d) {
    if (d && d.edicion && typeof d.edicion.sello === "string") edStamps.set(d.id, d.edicion.sello);
  }

  // A body with the stored edit it was made from. A save of the same clip
  // still queued answers with the stamp this one stands on, so the stamp is
  // then taken when it goes out.
  function edBased(id, body) {
    if (body.base !== undefined || !edStamps.has(id)) return body;
    return Object.assign({}, body, { base: edStamps.get(id) });
  }

  function edSave() {
    clearTimeout(edSaveT);
    edSaveT = null;
    const job = edPending;
    edPending = null;
    if (!job) return Promise.resolve();
    if (!edQueued.get(job.id)) job.body = edBased(job.id, job.body);
    edQueued.set(job.id, (edQueued.get(job.id) || 0) + 1);
    edBusy++;
    edQueue = edQueue.then(async () => {
      const body = edBased(job.id, job.body);
      edSends++;
      let r = null;
      try {
        r = await post("/api/edicion", body);
      } catch (e) {
        // The program could not be reached: the edit is kept, unless a newer
        // change of the clip is already on its way.
        if (!(edPending && edPending.id === job.id)) edUnsent.set(job.id, body);
      }
      edBusy--;
      edQueued.set(job.id, edQueued.get(job.id) - 1);
      if (r) edUnsent.delete(job.id);
      if (r && r.ok) { edConflicts.delete(job.id); edApply(r.detalle); edConflictDraw(); }
      else if (r && r.conflicto && r.detalle) edConflict(job.id, body, r.detalle);
      else if (det() && det().id === job.id) { if (r) toastReply(r); edDraw(); }
    });
    return edQueue;
  }

  // ---- a newer edit stored meanwhile -------------------------------------------

  // Neither edit is dropped until the user says which one stays. A refused
  // reset is kept as `reset` instead of an edit.
  function edConflict(id, body, stored, reset) {
    edConflicts.set(id, { body: body, stored: stored, reset: !!reset });
    edConflictDraw();
    if (det() && det().id === id && $("#edst")) $("#edst").textContent = edStatusText();
    // The question takes the focus from the editor where the refused change
    // was made (or from nowhere): its row, so that Tab reaches its choices
    // at once and a key pressed again chooses nothing.
    // A field being typed in keeps the focus and what it holds: the bar
    // is announced (role=alert) and waits beside it.
    const at = document.activeElement;
    if (at && at !== document.body && !(at.closest("#detail") && at.isConnected)) return;
    if (typesText(at) || (at && at.tagName === "SELECT")) return;
    const row = [...$("#edConflict").querySelectorAll(".conflictrow")].find(r => r.dataset.id === id);
    if (row) row.focus({ preventScroll: true });
  }

  // One line per clip at the top of the content.
  function edConflictDraw() {
    let box = $("#edConflict");
    if (!edConflicts.size) { if (box) box.remove(); return; }
    if (!box) {
      box = document.createElement("div");
      box.id = "edConflict";
      box.className = "linkbar conflictbar";
      box.setAttribute("role", "alert");
      // In the flow at the top of the content: it pushes what is below
      // instead of lying over it.
      $("main.content").prepend(box);
      bindActions(box, {
        edKeepMine: el => edConflictChoose(el.closest(".conflictrow").dataset.id, true),
        edKeepStored: el => edConflictChoose(el.closest(".conflictrow").dataset.id, false),
      });
    }
    const rows = [...edConflicts].map(([id, c]) =>
      '<div class="conflictrow" tabindex="-1" role="group" data-id="' + esc(id) + '"><div class="grow"><b>«' + esc(c.stored.titulo || id) +
      "» tiene una edición guardada más nueva que la tuya.</b> <span>" + (c.reset
        ? "Se guardó desde otra ventana antes de que restablecieras este clip. ¿Cuál conservas: la original o la guardada?"
        : "Se guardó desde otra ventana mientras tu edición esperaba. ¿Cuál conservas?") + "</span></div>" +
      '<button class="btn sm pri" data-action="edKeepMine">Conservar la mía</button>' +
      '<button class="btn sm" data-action="edKeepStored">Quedarme con la guardada</button></div>');
    keepFocus(box, () => { box.innerHTML = rows.join(""); });
  }

  // Mine: saved again over the stored edit the user has now seen. The
  // stored one: the kept edit goes and the editor shows the stored one.
  function edConflictChoose(id, mine) {
    const c = edConflicts.get(id);
    if (!c) return;
    const box = $("#edConflict");
    const row = box && [...box.querySelectorAll(".conflictrow")].find(r => r.dataset.id === id);
    const hadFocus = !!(row && row.contains(document.activeElement));
    edConflicts.delete(id);
    edKnow(c.stored);  // seen now, so mine may go over it
    if (mine && c.reset) {
      edResetSend(id);
    } else if (mine) {
      if (!(edPending && edPending.id === id)) {
        edPending = { id: id, body: Object.assign({}, c.body, { base: edStamps.get(id) }) };
        edSave();
      }
    } else {
      edUnsent.delete(id);
      if (edPending && edPending.id === id) { clearTimeout(edSaveT); edSaveT = null; edPending = null; }
      edApply(c.stored);
    }
    edConflictDraw();
    // The focus goes to the next question (its row, not a choice), else to
    // the editor's summary, which says what is stored now: never to a
    // control that edits, where a second Enter would change the clip.
    if (hadFocus || document.activeElement === document.body) {
      const next = $("#edConflict .conflictrow");
      if (next) next.focus({ preventScroll: true });
      else focusRest($("#edst"), true);
    }
  }

  // The program answers again: the edits it missed go out now.
  function edRetry() {
    for (const [id, body] of [...edUnsent]) {
      edUnsent.delete(id);
      if (edPending && edPending.id === id) continue;  // a newer change goes out by itself
      edPending = { id: id, body: body };
      edSave();
    }
  }

  // Edits not stored yet, as [clip id, body]: those that did not reach the
  // program and the one waiting for its timer.
  function edUnsaved() {
    const list = [...edUnsent].filter(([id]) => !(edPending && edPending.id === id));
    for (const [id, c] of edConflicts) {
      // A reset waiting for the user's choice is no edit to send again.
      if (!c.reset && !edUnsent.has(id) && !(edPending && edPending.id === id)) list.push([id, c.body]);
    }
    if (edPending) list.push([edPending.id, edBased(edPending.id, edPending.body)]);
    return list;
  }

  // Edits carried over a reload of the page, sent before anything is drawn.
  async function edResend(list) {
    for (const [id, body] of Array.isArray(list) ? list : []) {
      if (!body || typeof body !== "object" || body.id !== id) continue;
      edUnsent.set(id, body);
    }
    edRetry();
    await edQueue;
  }

  // A detail that a save or a reset of this page answered, or the stored one
  // the user chose to keep.
  function edApply(d) {
    if (!d) return;
    edKnow(d);
    if (!det() || d.id !== det().id || !$("#edtl")) { CLIPS.savedEntry(d); return; }
    // While a span is dragged or a newer change waits, only the detail is
    // replaced, so that the working copy in the user's hands is not disturbed.
    if (EDDRAG || MUSICA.dragging() || (edPending && edPending.id === d.id)) { CLIPS.setDetail(d); CLIPS.savedEntry(d); return; }
    const oldSlow = EDSLOW >= 0 && ED ? ED.lentos[EDSLOW] : null;
    CLIPS.setDetail(d);
    ED = JSON.parse(JSON.stringify(d.edicion));
    ED.__id = d.id;
    ED.piezas = ED.piezas || [];
    ED.lentos = ED.lentos || [];
    if (EDSEL >= ED.piezas.length) EDSEL = -1;
    MUSICA.keepSelection();
    EDSLOW = oldSlow ? ED.lentos.findIndex(s => s.a <= oldSlow.a + 0.002 && s.b >= oldSlow.b - 0.002) : -1;
    edDraw();
    CLIPS.propsRedraw();
    CLIPS.savedEntry(d);
  }

  async function edReset() {
    if (!ED || !det()) return;
    const id = det().id;
    if (!await ask("¿Restablecer este clip a lo original?\n\nSe borran tus cortes, cámaras lentas, audio y música de este clip y vuelve a como lo propone Tolvana.",
      "↺ Restablecer")) return;
    // The question waited for the user: the clip may have changed meanwhile.
    if (!ED || !det() || det().id !== id) return;
    // The user asked to discard the changes: a waiting save of this clip goes too.
    if (edPending && edPending.id === id) { clearTimeout(edSaveT); edSaveT = null; edPending = null; }
    return edResetSend(id);
  }

  // The reset names the stored edit this page saw, as a save does, taken
  // when it goes out (after the saves queued before it have answered): one
  // stored from another window meanwhile is not wiped, the user chooses.
  function edResetSend(id) {
    edQueued.set(id, (edQueued.get(id) || 0) + 1);
    edQueue = edQueue.then(async () => {
      edSends++;
      const r = await post("/api/edicion/borrar", edBased(id, { id: id }));
      if (r.ok) {
        edConflicts.delete(id);
        edConflictDraw();
        // What shows now is this window's own reset, not another window's change.
        if (edElsewhere === id) edElsewhere = null;
        if (det() && det().id === id) { EDSLOW = -1; EDSEL = -1; }
        edApply(r.detalle);
        toast("↺ Clip restablecido a lo original");
      } else if (r.conflicto && r.detalle) edConflict(id, null, r.detalle, true);
    }).catch(() => {}).finally(() => edQueued.set(id, edQueued.get(id) - 1));
    return edQueue;
  }

  // ---- the stored edit changed elsewhere -----------------------------------

  // Whether this page has a save or reset of the clip out, one the program
  // missed, or a choice open: what the program stores then is settled by
  // their answers and the user's choice, not by a look from outside.
  // Typed edges left and not taken yet (see edEdge).
  let edTaking = 0;

  function edOwnWork(id) {
    return (edQueued.get(id) || 0) > 0 || edUnsent.has(id) || edConflicts.has(id);
  }

  // At each poll: the stamp of the open clip's stored edit. When another
  // window stored a new one, it is shown at once if nothing here waits to be
  // saved; a change waiting is not sent over it, the user chooses first.
  async function edWatch() {
    const d = det();
    if (edWatching || LINK.down || !d || !ED || ED.__id !== d.id || !edStamps.has(d.id) || edOwnWork(d.id)) return;
    const id = d.id, sends = edSends;
    edWatching = true;
    try {
      const r = await get("/api/edicion/sello?id=" + encodeURIComponent(id));
      if (!r || typeof r.sello !== "string" || r.sello === edStamps.get(id)) return;
      const fresh = await get("/api/clip?id=" + encodeURIComponent(id));
      if (!fresh || !fresh.edicion || fresh.id !== id || fresh.edicion.sello === edStamps.get(id)) return;
      // A save or reset of this page went out meanwhile: its answer tells.
      if (sends !== edSends || edOwnWork(id) || !det() || det().id !== id) return;
      // A span held in the hands, or an edge being typed, is a change not
      // made yet: looked at again at the next poll, when it waits as a save.
      const typing = document.activeElement;
      if (EDDRAG || MUSICA.dragging() || (typing && typing.matches("#edmarks input") && typing.value !== typing.defaultValue)) return;
      // A typed edge whose field was just left is taken a moment later:
      // until then it is still the user's change, not yet a save.
      if (edTaking) return;
      if (edPending && edPending.id === id) {
        const body = edPending.body;
        clearTimeout(edSaveT);
        edSaveT = null;
        edPending = null;
        edConflict(id, body, fresh);
        return;
      }
      edElsewhere = id;
      edApply(fresh);
    } catch (e) {
      // The program did not answer: the next poll looks again.
    } finally {
      edWatching = false;
    }
  }

  // ---- playback ------------------------------------------------------------

  function edPreview() {
    const v = edVid();
    if (!ED || !v) return;
    const first = ED.piezas.find(p => p.on);
    if (!first) return;
    EDPREV = true;
    v.currentTime = first.a;
    v.play().catch(() => {});
    MUSICA.start();
  }

  function edStopPreview() {
    const v = edVid();
    EDPREV = false;
    MUSICA.stop();
    if (!v) return;
    v.pause();
    v.playbackRate = 1;
  }

  function edPreviewKey() {
    const v = edVid();
    if (!v) return;
    if (v.paused) edPreview(); else edStopPreview();
  }

  function edLoop() {
    const v = edVid();
    if (!v || !ED) return;
    const at = edPct(v.currentTime) + "%";
    for (const el of document.querySelectorAll("#edtl .edph, #laneJuego .edph, #laneMic .edph")) el.style.left = at;
    MUSICA.tick();
    if (EDPREV && !v.paused) {
      const t = v.currentTime;
      const i = edAt(t);
      if (i < 0 || !ED.piezas[i].on) {
        const next = ED.piezas.find(p => p.on && p.a >= t - 0.01);
        if (!next) edStopPreview();
        else v.currentTime = next.a;
      } else {
        const want = edCovered(t) >= 0 ? edVel() : 1;
        if (Math.abs(v.playbackRate - want) > 0.01) {
          v.preservesPitch = false;  // slow parts sound lower, as in the video
          v.playbackRate = want;
        }
      }
    }
    if (MUSICA.players().length && (!EDPREV || v.paused)) { MUSICA.stop(); EDPREV = false; }
    micSync(false);
  }

  function micSetup() {
    const a = $("#micaud");
    if (!a) return;
    const mic = edMic();
    if (ED && det() && mic.modo === "separado" && mic.archivo && mic.incluir !== false) {
      const src = "/media?id=" + encodeURIComponent(det().id) + "&mic=1";
      if (a.getAttribute("src") !== src) a.setAttribute("src", src);
    } else {
      a.pause();
      if (a.hasAttribute("src")) { a.removeAttribute("src"); a.load(); }
    }
  }

  function micSync(force) {
    const a = $("#micaud"), v = edVid();
    if (!a || !v || !a.getAttribute("src")) return;
    const want = v.currentTime - (Number(edMic().desfase) || 0);
    if (v.paused) {
      a.pause();
      if (force && want >= 0) a.currentTime = want;
      return;
    }
    a.preservesPitch = v.preservesPitch;
    a.playbackRate = v.playbackRate;
    if (want < 0) { a.pause(); return; }
    if (force || Math.abs(a.currentTime - want) > 0.15) a.currentTime = want;
    if (a.paused) a.play().catch(() => {});
  }

  // Whether a key pressed now belongs to the editor.
  function edKeysOn(e) {
    // The editor lives in the clips tab; keys pressed in another tab would
    // change a clip the user cannot see. Keys held with Ctrl, Alt or Meta are
    // the browser's (Ctrl+S, Ctrl+P) and change nothing here.
    if (!ED || !edVid() || CUR_TAB !== "clips" || LINK.down) return false;
    if (e.ctrlKey || e.altKey || e.metaKey) return false;
    const f = document.activeElement;
    if (f && (f.tagName === "INPUT" || f.tagName === "TEXTAREA" || f.tagName === "SELECT")) return false;
    // A dialog, the donation picker or the music menu is open.
    return !dlgTop();
  }

  // Space presses the control that the keyboard took the focus to (a button,
  // a link, a tick); otherwise it plays and pauses. A button clicked last
  // keeps the focus without showing it, and Space then never presses it again
  // (a second "Quitar pedazo" would restore the piece). Whether the focus came
  // the keyboard's way (Tab, or a redraw after a key) is noted as it arrives:
  // the browser shows its ring then, and on any key pressed later.
  const SPACE_PRESSES = "button, a, summary, [role=button], [role=link], [role=checkbox], [role=switch]";
  let edFocusByKeys = false;
  document.addEventListener("focusin", e => { edFocusByKeys = e.target.matches(":focus-visible"); }, true);
  function edSpaceForControl() {
    const f = document.activeElement;
    return edFocusByKeys && !!f && f.matches(SPACE_PRESSES);
  }

  // A button acts on the key's release, so the release is held back too.
  function edSpaceUp(e) {
    if (e.key === " " && edKeysOn(e) && !edSpaceForControl()) e.preventDefault();
  }

  // Keys of the editor, bound on the document.
  function edKey(e) {
    if (!edKeysOn(e)) return;
    const v = edVid();
    const k = e.key;
    if (k === " ") {
      if (edSpaceForControl()) return;
      if (v.paused) v.play().catch(() => {}); else edStopPreview();
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    if (k === "Escape") {
      if (EDSLOW >= 0) { EDSLOW = -1; edDraw(); }
      return;
    }
    if (k === "s" || k === "S") edSplit();
    else if (k === "Delete" || k === "Backspace") { if (!MUSICA.togglePart()) edToggle(); }
    else if (k === "l" || k === "L") edAddSlow();
    else if (k === "[" || k === "]") { if (!MUSICA.edgeHere(k === "[" ? "a" : "b")) return; }
    else if (k === "," || k === ".") { if (!MUSICA.songShift(k === "," ? -0.5 : 0.5)) return; }
    else if (k === "p" || k === "P") edPreviewKey();
    else if (k === "ArrowLeft" || k === "ArrowRight") {
      v.pause();
      const step = (e.shiftKey ? 1 : 1 / 60) * (k === "ArrowLeft" ? -1 : 1);
      v.currentTime = Math.max(0, Math.min(edDur(), v.currentTime + step));
    } else return;
    e.preventDefault();
  }

  // ---- the controls' actions -------------------------------------------------

  const ED_ACTIONS = {
    edSplit: () => edSplit(),
    edToggle: () => edToggle(),
    edStart: () => edStart(),
    edEnd: () => edEnd(),
    edAddSlow: () => edAddSlow(),
    edDelSlow: el => { focusLeaves(el); edDelSlow(el.dataset.i === undefined ? undefined : Number(el.dataset.i)); },
    edPreview: () => edPreviewKey(),
    edReset: () => edReset(),
    edSeek: el => CLIPS.seek(Number(el.dataset.t)),
    edPick: el => edPick(Number(el.dataset.i)),
    edSlowFor: el => edSlowFor(Number(el.dataset.i)),
    edEdgeHere: el => edSetSlow(Number(el.dataset.i), el.dataset.edge, edNow()),
    // A typed edge is taken after the key that ended the typing is done: a
    // Tab has moved the focus on by then, and the redraw keeps it there.
    // A value that is no number only puts the field back.
    edEdge: el => {
      const i = Number(el.dataset.i), edge = el.dataset.edge, value = el.value;
      const s = ED && ED.lentos[i];
      if (s && !Number.isFinite(value.trim() === "" ? NaN : Number(value))) { el.value = f2(s[edge]); return; }
      edTaking++;
      setTimeout(() => { edTaking--; edSetSlow(i, edge, value); }, 0);
    },
    edGame: el => edGame(el.checked),
    edVoice: el => edVoice(el.checked),
  };

  bindActions($("#tab-clips"), ED_ACTIONS);

  // A part of a music row was picked: no piece and no slow span stay selected.
  function unselect() {
    EDSEL = -1;
    EDSLOW = -1;
    edDraw();
  }

  return {
    // the clips tab and the page's keys
    gridHtml: edGridHtml,
    init: edInit,
    flush: edFlush,
    key: edKey,
    spaceUp: edSpaceUp,
    // the music rows: the working copy, its changes and the player
    work: () => ED,
    changed: edChanged,
    draw: edDraw,
    unselect,
    now: edNow,
    vid: edVid,
    // the clip's length, the slow speed, the selected piece, whether the
    // preview plays and whether a save is waiting or unanswered
    dur: edDur,
    speed: edVel,
    piece: () => EDSEL,
    previewing: () => EDPREV,
    saving: () => !!(edSaveT || edBusy || edPending),
    // how many saves went out so far
    sends: () => edSends,
    // edits the program has not stored, their sending again, and those
    // carried over a reload
    unsaved: edUnsaved,
    retry: edRetry,
    resend: edResend,
    // at each poll: whether another window stored a new edit of the open clip
    watch: edWatch,
    // the status line again, after the connection changed
    status: () => { if (ED && det() && $("#edst") && !EDDRAG) $("#edst").textContent = edStatusText(); },
  };
})();
