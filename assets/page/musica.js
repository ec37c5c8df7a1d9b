// Music in the editor: up to four song channels laid over the finished
// video, how songs come into the library (upload, Downloads, library), the
// libraries and credit dialogs, and the preview mix. Times on the music rows
// are seconds of the finished video. Song names, credits and file names reach
// the markup only escaped; handlers carry channel and part indices only.
// One object, MUSICA, owns these names; the editor and the search reach only
// what it returns.
const MUSICA = (() => {
  let MUSLIB = [];      // library songs of GET /api/musica
  let MUSDL = [];       // audio files found in the Downloads folder
  let MUSDRAG = null;   // a drag on a music row
  let EDMUS = null;     // selected music part: {c, p}
  let MUSPLAY = [];     // preview players: {a, c}
  let MUST0 = 0;        // when the preview's music started
  let CREDI = -1;       // channel whose credit dialog is open
  let musNoClick = false;

  const LIBS = [
    { key: "pixabay", nombre: "Pixabay Music", url: "https://pixabay.com/music/",
      desc: "Biblioteca grande y general, con descarga directa en MP3.", credito: false,
      regla: "No pide crédito (ponerlo es opcional).",
      avisos: ["Aun así pueden llegar reclamos: guarda el enlace de la canción.", "No la redistribuyas sola (sin tu video)."] },
    { key: "youtube", nombre: "Biblioteca de audio de YouTube", url: "https://studio.youtube.com/channel/UC/music",
      desc: "La biblioteca propia de YouTube: la más segura para ese sitio. Necesitas iniciar sesión.", credito: true,
      regla: "Algunas canciones piden crédito: cópialo tal como lo da la biblioteca.",
      avisos: ["La garantía cubre solo YouTube; en otras redes pueden reclamarla.", "No la redistribuyas sola (sin tu video)."] },
    { key: "streambeats", nombre: "StreamBeats · Harris Heller", url: "https://www.streambeats.com/",
      desc: "Música hecha para streamers y gamers.", credito: false,
      regla: "No pide crédito.",
      avisos: ["Aun así pueden llegar reclamos: guarda el enlace de la canción."] },
    { key: "ncs", nombre: "NCS · NoCopyrightSounds", url: "https://ncs.io/",
      desc: "Electrónica muy usada en videos de juegos.", credito: true,
      regla: "Pide crédito: copia el texto que da NCS en la página de la canción.",
      avisos: ["NCS tiene reglas por red: revísalas en su sitio.", "Guarda el enlace de la canción por si llega un reclamo."] },
    { key: "fma", nombre: "Free Music Archive", url: "https://freemusicarchive.org/",
      desc: "Artistas independientes; cada canción tiene su licencia Creative Commons.", credito: true,
      regla: "Casi todas piden crédito: depende de la licencia de cada canción.",
      avisos: ["«BY» = pide crédito · «NC» = no comercial (evítala si tus videos ganan dinero) · «ND» = sin modificar (no la recortes)."] },
    { key: "incompetech", nombre: "Incompetech · Kevin MacLeod", url: "https://incompetech.com/music/royalty-free/",
      desc: "Biblioteca clásica de música con licencia CC BY 4.0.", credito: true,
      regla: "Pide crédito (CC BY 4.0): título, autor y licencia.",
      avisos: ["Sin crédito necesitas comprar una licencia."] },
  ];
  const ORIG = LIBS.concat([
    { key: "propia", nombre: "Música mía / con permiso del autor", credito: false,
      regla: "No necesita crédito (a menos que el autor lo pida).", avisos: [] },
    { key: "otra", nombre: "Otra", credito: true, regla: "Revisa la licencia: si pide crédito, escríbelo aquí.", avisos: [] },
  ]);

  function musOrigin(key) { return ORIG.find(o => o.key === key) || null; }

  // A channel asks for a credit while it has none and its origin is unknown or
  // one whose licence asks for it.
  function musNeedsCredit(ch) {
    if (String(ch.credito || "").trim()) return false;
    const o = musOrigin(ch.origen || "");
    return !ch.origen || !o || o.credito;
  }

  async function musLib() {
    try {
      const r = await get("/api/musica");
      MUSLIB = Array.isArray(r.canciones) ? r.canciones : [];
      MUSDL = Array.isArray(r.descargas) ? r.descargas : [];
    } catch (e) {
      // The old lists stay.
    }
    return MUSLIB;
  }

  // Channel c of the clip's edit, if there is one.
  function channel(c) {
    const ed = EDITOR.work();
    return ed && ed.musica ? ed.musica[c] : undefined;
  }

  function musSong(file) { return MUSLIB.find(s => s.archivo === file) || null; }
  function musDur(file) { const s = musSong(file); return s && Number(s.dur) > 0 ? Number(s.dur) : 0; }

  // ---- finished-video time -------------------------------------------------

  function musF() {
    const d = CLIPS.detail();
    const s = Number(d && d.plan && d.plan.salida);
    return Number.isFinite(s) && s > 0 ? Math.max(0.5, s) : 1;
  }

  function outTime(t) {
    const d = CLIPS.detail();
    const parts = (d && d.plan && d.plan.tramos) || [];
    let total = 0;
    for (const p of parts) {
      const a = Number(p.a), b = Number(p.b), v = Number(p.velocidad) > 0 ? Number(p.velocidad) : 1;
      if (t <= b) return total + Math.max(0, t - a) / v;
      total += (b - a) / v;
    }
    return total;
  }

  const ms3 = x => Math.round(x * 1000) / 1000;

  function musParts(ch, F) {
    const whole = () => [{ a: 0, b: ms3(F), on: true }];
    if (!Array.isArray(ch.partes) || !ch.partes.length) return whole();
    const out = [];
    for (const p of ch.partes) {
      const b = Math.min(Number(p.b), F);
      const a = Math.min(Number(p.a), b - 0.1);
      if (b - a >= 0.1 - 1e-9) out.push({ a: a, b: b, on: p.on !== false });
    }
    return out.length ? out : whole();
  }

  function musGain(ch, s) {
    if (!Array.isArray(ch.partes) || !ch.partes.length) return 1;
    const r = ch.fundido ? 1 : 0.06;
    let g = 0;
    for (const p of musParts(ch, musF())) {
      if (!p.on) continue;
      const f = Math.max(0.01, Math.min(r, (p.b - p.a) / 2));
      g = Math.max(g, Math.max(0, Math.min(1, (s - p.a) / f, (p.b - s) / f)));
    }
    return g;
  }

  // ---- drawing -------------------------------------------------------------

  function musKillMarks(F) {
    return (EDITOR.work().eventos || []).filter(e => e.tipo === "baja" || e.tipo === "impacto" || String(e.tipo).startsWith("derribaste"))
      .map(e => outTime(Number(e.t))).filter(x => x > 0 && x < F);
  }

  function musWaveStyle(ch, F) {
    const len = musDur(ch.archivo) || F;
    return "left:" + (-Number(ch.desde || 0) / F * 100) + "%;width:" + (len / F * 100) + "%";
  }

  function musTag(ch, F) {
    return "canción desde " + fmt(ch.desde) + " · " + F.toFixed(1) + " s del video final";
  }

  function musPartStyle(p, F) {
    return "left:" + (p.a / F * 100) + "%;width:" + ((p.b - p.a) / F * 100) + "%";
  }

  function musLaneHtml(ch, c, F, marks) {
    if (ch.existe === false) return '<div class="locked"><span>⚠ No encuentro esta canción en la biblioteca de Tolvana</span></div>';
    let html = '<img class="wave muswave" alt="" style="' + musWaveStyle(ch, F) + '" src="' +
      esc("/wave?musica=" + encodeURIComponent(ch.archivo)) + '" data-drop>';
    // A part is picked by a click or by the keyboard (Tab, Enter); picked,
    // Supr removes it and [ ] put its edges at the white line.
    musParts(ch, F).forEach((p, k) => {
      const sel = EDMUS && EDMUS.c === c && EDMUS.p === k;
      html += '<div class="mpart' + (p.on ? "" : " off") + (sel ? " sel" : "") + '" data-p="' + k + '" style="' + musPartStyle(p, F) + '"' +
        ' role="button" tabindex="0" aria-pressed="' + !!sel + '" aria-label="Pedazo ' + (k + 1) + ' de la música"' +
        ' title="' + esc("Pedazo " + fmt(p.a) + " → " + fmt(p.b) + " del video final" + (p.on ? "" : " (quitado)") +
          " · Enter lo elige · Supr lo quita · [ ] ponen sus orillas en la línea blanca · , . mueven desde dónde suena la canción") +
        '" data-action="musPick" data-c="' + c + '">' +
        '<i class="mh" data-h="a"></i>' + (p.on ? "" : "<span>QUITADO</span>") + '<i class="mh" data-h="b"></i></div>';
    });
    for (const m of marks) html += '<i class="mkill" style="left:' + (m / F * 100) + '%"></i>';
    html += '<span class="mtag">' + esc(musTag(ch, F)) + "</span>";
    html += '<div class="edph musph"></div>';
    if (!ch.on) html += '<div class="muteov">🔇 Apagada en este video</div>';
    return html;
  }

  function musLabelHtml(ch, c) {
    const name = String(ch.nombre || ch.archivo || "").replace(/\.[A-Za-z0-9]{1,5}$/, "");
    const vol = Math.round((Number(ch.vol) || 0) * 100);
    return '<div class="edlab muslab" data-c="' + c + '"><div class="musl1">' +
      '<label class="sw" title="Música en este video"><input type="checkbox" aria-label="Música en este video"' + (ch.on ? " checked" : "") +
      ' data-change="musOn" data-c="' + c + '"><i></i></label>' +
      '<span class="musname' + (ch.on ? "" : " struck") + '" title="' + esc(ch.nombre || ch.archivo) + '">🎵 ' + esc(name) + "</span>" +
      '<button class="mbtn' + (musNeedsCredit(ch) ? " warn" : "") + '" title="De dónde salió y crédito" data-action="musCredit" data-c="' + c + '">' +
      (musNeedsCredit(ch) ? "⚠✎" : "✎") + "</button>" +
      '<button class="mbtn" title="Quitar este canal" data-action="musRemove" data-c="' + c + '">✕</button></div>' +
      '<div class="musl2">🔊<input type="range" min="0" max="200" step="5" value="' + vol + '" aria-label="Volumen de la música"' +
      ' data-input="musVol" data-change="musVolDone" data-c="' + c + '"><span class="musvol">' + vol + "%</span>" +
      '<button class="mbtn" title="Partir la música donde está la línea blanca" data-action="musSplit" data-c="' + c + '">✂</button>' +
      '<button class="mbtn' + (ch.fundido ? " on" : "") + '" title="Fundido suave al entrar y salir cada pedazo" data-action="musFade" data-c="' + c + '" aria-pressed="' + !!ch.fundido + '">〰</button>' +
      "</div></div>";
  }

  // Drawn again as a whole; the control the keyboard is on keeps the focus.
  function musDraw() { keepFocus($("#detail"), musDrawAll); }

  function musDrawAll() {
    const box = $("#musLanes");
    const ed = EDITOR.work();
    if (!ed || !box) return;
    const list = ed.musica || [];
    const F = musF();
    const marks = musKillMarks(F);
    box.innerHTML = list.map((ch, c) => musLabelHtml(ch, c) +
      '<div class="lane mus' + (ch.on ? "" : " offch") + '" data-c="' + c + '" title="Arrastra la onda para elegir desde qué parte de la canción empieza · ' +
      'arrastra las orillas de un pedazo para recortarlo · ✂ parte · Supr quita">' + musLaneHtml(ch, c, F, marks) + "</div>").join("");
    box.querySelectorAll(".lane.mus").forEach(el => {
      el.addEventListener("pointerdown", musPointerDown);
      el.addEventListener("pointermove", musPointerMove);
      el.addEventListener("pointerup", musPointerUp);
      el.addEventListener("pointercancel", musPointerUp);
    });
    musHeads();
    const on = list.filter(ch => ch.on);
    const info = $("#musinfo");
    if (!info) return;
    if (!on.length) { info.innerHTML = ""; return; }
    const missing = on.filter(musNeedsCredit).length;
    info.innerHTML = "⚠ Lleva música: aunque sea gratis, las redes pueden detectarla y silenciar el video o darle las ganancias al dueño." +
      (missing ? " <b>" + missing + " sin crédito</b> — presiona ⚠✎ si su licencia lo pide." : "") +
      ' <a role="button" tabindex="0" data-action="musLibs">Ver reglas</a>';
  }

  // Play heads of the music rows at the finished video's time.
  function musHeads() {
    const v = EDITOR.vid();
    if (!v) return;
    const F = musF();
    const at = Math.min(100, outTime(Number(v.currentTime) || 0) / F * 100) + "%";
    for (const el of document.querySelectorAll("#musLanes .musph")) el.style.left = at;
  }

  // ---- channel changes -----------------------------------------------------

  function musSet(c, key, value) {
    const ch = channel(c);
    if (!ch) return;
    ch[key] = value;
    EDITOR.changed();
  }

  function musVolInput(c, value) {
    const ch = channel(c);
    if (!ch) return;
    ch.vol = Number(value) / 100;
    const lab = document.querySelector('.muslab[data-c="' + c + '"] .musvol');
    if (lab) lab.textContent = Math.round(Number(value)) + "%";
  }

  function musVolDone(c, value) { musVolInput(c, value); EDITOR.changed(); }

  function musRemove(c) {
    const ed = EDITOR.work();
    if (!ed || !ed.musica || !ed.musica[c]) return;
    ed.musica.splice(c, 1);
    EDMUS = null;
    musStop();
    EDITOR.changed();
  }

  function musSplit(c) {
    const ch = channel(c);
    if (!ch) return;
    const F = musF();
    const t = outTime(EDITOR.now());
    const parts = musParts(ch, F);
    const i = parts.findIndex(p => p.a + 0.15 < t && t < p.b - 0.15);
    if (i < 0) { toast("Pon la línea blanca dentro de un pedazo de la música (no en la orilla)"); return; }
    const p = parts[i], at = ms3(t);
    parts.splice(i, 1, { a: p.a, b: at, on: p.on }, { a: at, b: p.b, on: p.on });
    ch.partes = parts;
    EDMUS = { c: c, p: i + 1 };
    EDITOR.changed();
    toast("✂ Música partida: elige un pedazo y presiona Supr para quitarlo");
  }

  // Delete and Backspace on a selected music part; false hands the key on.
  function musTogglePart() {
    const ch = EDMUS ? channel(EDMUS.c) : null;
    if (!ch) return false;
    const parts = musParts(ch, musF());
    const p = parts[EDMUS.p];
    if (!p) return false;
    if (p.on && parts.filter(x => x.on).length <= 1) {
      toast("Es el último pedazo de la música: mejor apaga el canal");
      return true;
    }
    p.on = !p.on;
    ch.partes = parts;
    EDITOR.changed();
    return true;
  }

  // A part picked with the keyboard (a click picks it on the pointer's release).
  function musPick(c, p) {
    if (musNoClick || !channel(c)) return;
    EDMUS = { c: c, p: p };
    EDITOR.unselect();
  }

  // The picked part's start ("a") or end ("b") to the white line, within its
  // neighbours and at least 0.2 s long, as a drag of its edge would; false
  // when no part is picked.
  function musEdgeHere(edge) {
    const ch = EDMUS ? channel(EDMUS.c) : null;
    if (!ch) return false;
    const F = musF();
    const parts = musParts(ch, F);
    const p = parts[EDMUS.p];
    if (!p) return false;
    const t = outTime(EDITOR.now());
    if (edge === "a") p.a = ms3(Math.max(EDMUS.p > 0 ? parts[EDMUS.p - 1].b : 0, Math.min(t, p.b - 0.2)));
    else p.b = ms3(Math.min(EDMUS.p < parts.length - 1 ? parts[EDMUS.p + 1].a : F, Math.max(t, p.a + 0.2)));
    ch.partes = parts;
    EDITOR.changed();
    return true;
  }

  // The picked part's channel starts its song `delta` seconds later (earlier
  // when negative), as a drag of its wave would; false when no part is picked.
  function musSongShift(delta) {
    const ch = EDMUS ? channel(EDMUS.c) : null;
    if (!ch) return false;
    const len = musDur(ch.archivo) || 9999;
    ch.desde = ms3(Math.max(0, Math.min(Math.max(0, len - 1), (Number(ch.desde) || 0) + delta)));
    EDITOR.changed();
    return true;
  }

  // ---- dragging on a music row --------------------------------------------

  function musTimeAt(el, clientX) {
    const r = el.getBoundingClientRect();
    return Math.max(0, Math.min(musF(), (clientX - r.left) / (r.width || 1) * musF()));
  }

  function musPointerDown(e) {
    const lane = e.currentTarget;
    const c = Number(lane.dataset.c);
    const ch = channel(c);
    if (!ch || ch.existe === false) return;
    const F = musF();
    const handle = e.target.closest(".mh");
    const block = e.target.closest(".mpart");
    const t = musTimeAt(lane, e.clientX);
    const parts = musParts(ch, F);
    const r = lane.getBoundingClientRect();
    if (handle && block) {
      const p = Number(block.dataset.p);
      ch.partes = parts;
      EDMUS = { c: c, p: p };
      lane.querySelectorAll(".mpart").forEach(el => el.classList.toggle("sel", el === block));
      MUSDRAG = { c: c, p: p, what: handle.dataset.h, x0: e.clientX, desde0: Number(ch.desde) || 0, w: r.width || 1, moved: false, lane: lane };
    } else {
      const under = parts.findIndex(x => x.a <= t && t < x.b);
      MUSDRAG = { c: c, p: under, what: "song", x0: e.clientX, desde0: Number(ch.desde) || 0, w: r.width || 1, moved: false, lane: lane };
    }
    lane.setPointerCapture(e.pointerId);
    e.preventDefault();
  }

  function musPointerMove(e) {
    const d = MUSDRAG;
    if (!d) return;
    const ch = channel(d.c);
    if (!ch) return;
    const F = musF();
    if (d.what === "song") {
      const len = musDur(ch.archivo) || 9999;
      const desde = Math.max(0, Math.min(Math.max(0, len - 1), d.desde0 - (e.clientX - d.x0) / d.w * F));
      if (!d.moved && Math.abs(desde - d.desde0) <= 0.02) return;
      d.moved = true;
      ch.desde = ms3(desde);
      const img = d.lane.querySelector(".muswave");
      if (img) img.setAttribute("style", musWaveStyle(ch, F));
      d.lane.querySelector(".mtag").textContent = musTag(ch, F);
      return;
    }
    d.moved = true;
    const t = musTimeAt(d.lane, e.clientX);
    const parts = ch.partes;
    const p = parts[d.p];
    if (!p) return;
    if (d.what === "a") {
      const prev = d.p > 0 ? parts[d.p - 1].b : 0;
      p.a = ms3(Math.max(prev, Math.min(t, p.b - 0.2)));
    } else {
      const next = d.p < parts.length - 1 ? parts[d.p + 1].a : F;
      p.b = ms3(Math.min(next, Math.max(t, p.a + 0.2)));
    }
    const el = d.lane.querySelector('.mpart[data-p="' + d.p + '"]');
    if (el) el.setAttribute("style", musPartStyle(p, F));
    d.lane.querySelector(".mtag").textContent = "pedazo " + fmt(p.a) + " → " + fmt(p.b) + " del video final";
  }

  function musPointerUp() {
    const d = MUSDRAG;
    if (!d) return;
    MUSDRAG = null;
    musNoClick = true;
    setTimeout(() => { musNoClick = false; }, 0);
    if (d.moved) { EDITOR.changed(); return; }
    EDMUS = d.p >= 0 ? { c: d.c, p: d.p } : null;
    EDITOR.unselect();
  }

  // ---- adding music --------------------------------------------------------

  function musAddRowHtml() {
    return '<div class="edlab"><button class="btn sm" title="Agrega una canción (MP3, M4A, WAV…) como otro canal de audio" data-action="musMenu">＋ 🎵 Música</button>' +
      '<input type="file" id="musFile" class="hide" accept="audio/*,.mp3,.m4a,.aac,.wav,.ogg,.opus,.flac,.wma" data-change="musFile"></div>' +
      '<div class="mushint" data-action="musMenu">＋ Agrega música como otro canal: 🔎 búscala gratis, de tu PC o de las que ya usaste. ' +
      "Apaga 🎮 y 🎙 si quieres <b>solo música</b>.</div>";
  }

  // Closes the menu (a choice, a click anywhere, Escape).
  function musMenuHide() {
    const m = $("#musmenu");
    document.removeEventListener("click", musMenuHide);
    if (m.classList.contains("hide")) return;
    // A choice made with the keyboard leaves the focus on the menu's button,
    // before a dialog that the choice opens takes it from there.
    if (m.contains(document.activeElement) && m.anchor && m.anchor.isConnected) m.anchor.focus();
    m.classList.add("hide");
  }

  // The menu under `anchor`, the control that opened it with the click `e`.
  async function musMenu(e, anchor) {
    e.stopPropagation();
    const r = anchor.getBoundingClientRect();
    await musLib();
    const ed = EDITOR.work();
    if (!ed) return;
    // Shown, it takes the focus and keeps Tab inside like a dialog (foco.js).
    const m = $("#musmenu");
    m.anchor = anchor.tagName === "BUTTON" ? anchor : null;
    const item = (icon, bold, note, action) => '<button class="mitem" data-action="' + action + '"><span class="mico">' + icon + "</span><b>" +
      bold + "</b>" + (note ? '<span class="muted small">' + note + "</span>" : "") + "</button>";
    let html = item("🔎", "Buscar música gratis…", "Openverse · Jamendo", "musSearch") +
      item("📂", "Buscar archivo en mi PC…", "MP3 · M4A · WAV · OGG · FLAC", "musPickFile") +
      item("🌐", "Librerías de música gratis…", "Pixabay · YouTube · NCS…", "musMenuLibs");
    const names = new Set(MUSLIB.map(s => s.nombre));
    const dl = MUSDL.map((d, i) => [d, i]).filter(([d]) => !names.has(d.nombre));
    if (dl.length) {
      html += '<div class="mhead">📥 DESCARGADAS RECIENTEMENTE (carpeta Descargas)</div>' +
        dl.map(([d, i]) => '<button class="mitem song" data-action="musFromDl" data-i="' + i + '"><span class="grow">🎵 ' + esc(d.nombre) +
          '</span><span class="muted small">' + esc(d.mb) + " MB</span></button>").join("");
    }
    const used = new Set((ed.musica || []).map(ch => ch.archivo));
    const lib = MUSLIB.map((s, i) => [s, i]).filter(([s]) => !used.has(s.archivo));
    if (lib.length) {
      html += '<div class="mhead">YA LAS USASTE</div>' +
        lib.map(([s, i]) => '<button class="mitem song" data-action="musFromLib" data-i="' + i + '"><span class="grow">🎵 ' + esc(s.nombre) +
          '</span><span class="muted small">' + fmt(s.dur) + "</span></button>").join("");
    }
    m.innerHTML = html;
    m.style.left = Math.max(0, Math.min(r.left, window.innerWidth - 430)) + "px";
    m.style.top = Math.max(0, Math.min(r.bottom + 4, window.innerHeight - 350)) + "px";
    m.classList.remove("hide");
    setTimeout(() => document.addEventListener("click", musMenuHide, { once: true }), 0);
  }

  function musFromLib(i) {
    const s = MUSLIB[i];
    musMenuHide();
    if (!s) return;
    musAdd(s.archivo, s.nombre, s.origen || "", !s.origen, s.credito || "");
  }

  // Appends a channel; false when the edit holds its most channels already.
  function musAdd(file, name, origin, ask, credit) {
    const ed = EDITOR.work();
    if (!ed) return false;
    ed.musica = ed.musica || [];
    const max = Number(ed.max_musica) > 0 ? Number(ed.max_musica) : 4;
    if (ed.musica.length >= max) { toast("Máximo " + max + " canales de música por video"); return false; }
    ed.musica.push({ archivo: file, nombre: name, desde: 0, vol: 0.8, on: true, existe: true, origen: origin || "", credito: credit || "" });
    const c = ed.musica.length - 1;
    musMenuHide();
    EDITOR.changed();
    toast("🎵 Música agregada a este video. Arrastra su onda para elegir desde dónde empieza.");
    if (ask) setTimeout(() => credEdit(c), 400);
    return true;
  }

  function musFilePicked(input) {
    const f = input.files && input.files[0];
    input.value = "";
    if (f) musUpload(f);
  }

  async function musUpload(file) {
    if (file.size > 125829120) { toast("La canción pesa más de 120 MB"); return; }
    toast("Agregando «" + file.name + "»…");
    let r;
    try {
      const res = await fetch("/api/musica/subir?nombre=" + encodeURIComponent(file.name), {
        method: "POST", headers: { "X-Token": TOKEN }, body: file,
      });
      r = await res.json();
    } catch (e) {
      toast("No se pudo agregar la canción");
      return;
    }
    if (!r || !r.ok) { toastReply(r, "No se pudo agregar la canción"); return; }
    await musLib();
    musAdd(r.archivo, r.nombre, r.origen || "", true, "");
  }

  async function musFromDl(name) {
    musMenuHide();
    toast("Agregando «" + name + "»…");
    const r = await post("/api/musica/descargas", { nombre: name });
    if (!r.ok) { toastReply(r); return; }
    await musLib();
    musAdd(r.archivo, r.nombre, r.origen || "", true, "");
  }

  // ---- libraries and credit dialogs ----------------------------------------

  function firstWord(s) { return String(s).split(" ")[0]; }

  function libOpen() {
    const cards = LIBS.map((l, i) => '<div class="libcard"><div class="libh"><b>' + esc(l.nombre) + "</b>" +
      '<button class="btn sm pri" data-action="libUrl" data-i="' + i + '">Abrir ' + esc(firstWord(l.nombre)) + " ↗</button></div>" +
      '<div class="muted small">' + esc(l.desc) + "</div>" +
      '<div class="' + (l.credito ? "credask" : "credok") + '">' + (l.credito ? "✎ " : "✔ ") + esc(l.regla) + "</div>" +
      '<ul class="small">' + l.avisos.map(a => "<li>" + esc(a) + "</li>").join("") + "</ul></div>").join("");
    dlgOpen("#libmodal", '<div class="dlg-h"><h2>🎵 Música gratis para tus videos</h2><div class="grow"></div>' +
      '<button class="btn" data-first data-action="libClose">Cerrar</button></div>' +
      '<div class="caution"><b>⚠ Antes de usar música, lee esto</b><ul>' +
      "<li>Gratis no quiere decir que se pueda usar en todos lados: cada canción tiene su licencia.</li>" +
      "<li>Las redes detectan música (Content ID) y pueden silenciar o bloquear el video o darle las ganancias al dueño: guarda el enlace de la canción para disputar un reclamo.</li>" +
      "<li>Nunca uses música comercial (la de la radio o de Spotify).</li>" +
      "<li>En Twitch, la música con derechos puede traerle avisos DMCA a tu canal.</li>" +
      "<li>En TikTok lo más seguro es un sonido de su biblioteca comercial agregado en su app; por ejemplo, al terminar allá el video que Tolvana manda a tu bandeja.</li>" +
      "<li>Si la licencia pide crédito, escríbelo con ✎ en el canal: Tolvana lo pone solo en la descripción de cada red.</li>" +
      "<li>Tolvana no revisa licencias: quien publica es responsable.</li></ul></div>" +
      '<div class="libgrid">' + cards + "</div>" +
      '<div class="howto"><b>Cómo agregarla:</b><ol>' +
      "<li>Abre la librería en tu navegador, revisa la licencia y descarga la canción a tu carpeta Descargas.</li>" +
      "<li>De vuelta en Tolvana usa «＋ 🎵 Música» y «📥 Descargadas recientemente» (o «Buscar archivo en mi PC»).</li>" +
      "<li>Di de dónde salió y pega el crédito cuando te lo pida.</li></ol></div>", true);
  }

  function credEdit(c) {
    const ch = channel(c);
    if (!ch) return;
    CREDI = c;
    const song = musSong(ch.archivo);
    const opts = [["", "— Elige —"]].concat(ORIG.map(o => [o.key, o.nombre]));
    dlgOpen("#credmodal", '<div class="dlg-h"><h2>🎵 ' + esc(ch.nombre || ch.archivo) + "</h2></div>" +
      '<label class="fld">¿De dónde salió esta canción?<select id="credOrig" data-change="credInfo">' +
      opts.map(([k, n]) => '<option value="' + esc(k) + '"' + (k === (ch.origen || "") ? " selected" : "") + ">" + esc(n) + "</option>").join("") +
      "</select></label>" +
      '<div id="credInfo" class="credinfo"></div>' +
      '<label class="fld">Género / estilo (para que el 🧠 Director IA la encuentre)<input id="credGenre" maxlength="60" placeholder="p. ej. rock pesado, electrónica, épica" value="' +
      esc(song && song.genero ? song.genero : "") + '"></label>' +
      '<label class="fld">Crédito (va solo en la descripción de cada red; déjalo vacío si no lo pide)<textarea id="credText" rows="3" maxlength="300">' + esc(ch.credito || "") + "</textarea></label>" +
      '<div class="btns end"><button class="btn" data-action="credCancel">Cancelar</button>' +
      '<button class="btn pri" data-action="credSave">Guardar</button></div>');
    credInfo();
  }

  function credInfo() {
    const key = $("#credOrig").value;
    const o = key ? musOrigin(key) : null;
    const lib = LIBS.find(l => l.key === key);
    $("#credText").placeholder = "Ej.: Música: Artista - Canción [NCS Release]\n" + (lib ? lib.url : "https://ncs.io/");
    if (!o) {
      $("#credInfo").innerHTML = '<div class="credwarn">⚠ Si no sabes de dónde salió o su licencia, mejor no la uses en videos públicos.</div>';
      return;
    }
    $("#credInfo").innerHTML = '<div class="' + (o.credito ? "credask" : "credok") + '">' + (o.credito ? "✎ " : "✔ ") + esc(o.regla) + "</div>" +
      (o.avisos.length ? '<ul class="small">' + o.avisos.map(a => "<li>" + esc(a) + "</li>").join("") + "</ul>" : "") +
      (lib ? '<button class="btn sm" data-action="libUrl" data-i="' + LIBS.indexOf(lib) + '">Ver licencia en ' + esc(firstWord(lib.nombre)) + " ↗</button>" : "");
  }

  async function credSave() {
    const ch = channel(CREDI);
    if (!ch) { dlgClose("#credmodal"); return; }
    ch.origen = $("#credOrig").value;
    ch.credito = $("#credText").value.trim();
    const genre = $("#credGenre").value.trim();
    const song = musSong(ch.archivo);
    if (song && genre !== (song.genero || "")) {
      post("/api/musica/genero", { archivo: ch.archivo, genero: genre }).then(() => musLib()).catch(() => {});
    }
    dlgClose("#credmodal");
    EDITOR.changed();
  }

  // ---- the preview's music -------------------------------------------------

  function musStart() {
    musStop();
    MUST0 = performance.now();
    ((EDITOR.work() || {}).musica || []).forEach((ch, c) => {
      if (!ch.on || !(Number(ch.vol) > 0) || ch.existe === false) return;
      const a = new Audio("/musica?f=" + encodeURIComponent(ch.archivo));
      a.loop = true;
      a.volume = Math.max(0, Math.min(1, Math.min(1, Number(ch.vol)) * musGain(ch, 0)));
      a.addEventListener("loadedmetadata", () => {
        if (!MUSPLAY.some(x => x.a === a)) return;
        a.currentTime = Number(ch.desde) || 0;
        a.play().catch(() => {});
      }, { once: true });
      MUSPLAY.push({ a: a, c: c });
    });
  }

  function musStop() {
    for (const p of MUSPLAY) {
      p.a.pause();
      p.a.removeAttribute("src");
      p.a.load();
    }
    MUSPLAY = [];
  }

  // Called by the editor's frame loop.
  function musTick() {
    musHeads();
    const ed = EDITOR.work();
    if (!MUSPLAY.length || !ed) return;
    const s = (performance.now() - MUST0) / 1000;
    for (const p of MUSPLAY) {
      const ch = (ed.musica || [])[p.c];
      if (!ch) continue;
      p.a.volume = Math.max(0, Math.min(1, Math.min(1, Number(ch.vol) || 0) * musGain(ch, s)));
    }
  }

  // ---- actions of the music rows, the add menu and the two dialogs -------------

  const MUS_ACTIONS = {
    // the channels
    musOn: el => musSet(Number(el.dataset.c), "on", el.checked),
    // What a toggle does is read from the channel, not from the control, so
    // the control stays one through its change (the focus stays on it).
    musFade: el => musSet(Number(el.dataset.c), "fundido", !(channel(Number(el.dataset.c)) || {}).fundido),
    musCredit: el => credEdit(Number(el.dataset.c)),
    musRemove: el => { focusLeaves(el); musRemove(Number(el.dataset.c)); },
    musSplit: el => musSplit(Number(el.dataset.c)),
    musVol: el => musVolInput(Number(el.dataset.c), el.value),
    musVolDone: el => musVolDone(Number(el.dataset.c), el.value),
    musLibs: () => libOpen(),
    musPick: el => musPick(Number(el.dataset.c), Number(el.dataset.p)),
    // adding
    musMenu: (el, e) => musMenu(e, el),
    musFile: el => musFilePicked(el),
    musSearch: () => { musMenuHide(); BUSCAR.open("editor"); },
    musPickFile: () => { musMenuHide(); document.getElementById("musFile").click(); },
    musMenuLibs: () => { musMenuHide(); libOpen(); },
    musFromDl: busyAction(el => musFromDl(MUSDL[Number(el.dataset.i)].nombre)),
    musFromLib: busyAction(el => musFromLib(Number(el.dataset.i))),
    // the dialogs
    libUrl: el => openUrl(LIBS[Number(el.dataset.i)].url),
    libClose: () => dlgClose("#libmodal"),
    credInfo: () => credInfo(),
    credCancel: () => dlgClose("#credmodal"),
    credSave: () => credSave(),
  };

  for (const root of ["#tab-clips", "#libmodal", "#credmodal", "#musmenu"]) bindActions($(root), MUS_ACTIONS);
  $("#musmenu").addEventListener("click", e => e.stopPropagation());
  // Up and Down move between the menu's items, round from the last to the
  // first, and Home and End go to the first and the last, as in any menu.
  $("#musmenu").addEventListener("keydown", e => {
    if (!["ArrowDown", "ArrowUp", "Home", "End"].includes(e.key)) return;
    const items = focusables($("#musmenu"));
    if (!items.length) return;
    e.preventDefault();
    const at = items.indexOf(document.activeElement);
    const step = e.key === "ArrowDown" ? 1 : -1;
    const to = e.key === "Home" ? 0 : e.key === "End" ? items.length - 1
      : at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
    items[to].focus();
  });
  $("#libmodal").addEventListener("click", e => { if (e.target === $("#libmodal")) dlgClose("#libmodal"); });

  return {
    // the editor: the rows, the add button, the preview's music and the
    // selected music part
    addRowHtml: musAddRowHtml,
    menuHide: musMenuHide,
    lib: musLib,
    draw: musDraw,
    start: musStart,
    stop: musStop,
    tick: musTick,
    togglePart: musTogglePart,
    edgeHere: musEdgeHere,
    songShift: musSongShift,
    dragging: () => !!MUSDRAG,
    dragEnd: () => { MUSDRAG = null; },
    selected: () => EDMUS,
    deselect: () => { EDMUS = null; },
    // A part whose channel went away is no longer selected.
    keepSelection: () => { if (EDMUS && !channel(EDMUS.c)) EDMUS = null; },
    // the search: a song taken in as a channel, and the libraries dialog
    add: musAdd,
    libraries: libOpen,
    // the library's songs, the preview's players, the finished video's
    // length, a song's length and a part's gain at a second of the video
    songs: () => MUSLIB,
    players: () => MUSPLAY,
    finalLength: musF,
    songLength: musDur,
    gain: musGain,
  };
})();
