// The director tab: a request in words becomes a recipe (by the AI, or by
// hand), the program turns the recipe into a plan, the plan is shown as
// controls whose every change asks for a new plan, and the plan is rendered
// as a job. Plan answers are numbered: an answer to an older request never
// replaces what a newer one asked for. Kill keys, file names and texts reach
// the markup only escaped or as list indices.
// One object, DIRECTOR, owns the tab's names; the rest of the page reaches
// only what it returns.
const DIRECTOR = (() => {
  const DIR_EX = [
    "Júntame mis últimas 5 bajas con francotirador; en el balazo final una explosión pequeña y si es tiro a la cabeza una más fuerte con fuegos artificiales. Rock pesado con la parte más explosiva en los impactos.",
    "Las 3 mejores jugadas de hoy en vertical con destello y sacudida en cada baja.",
    "Todos mis tiros a la cabeza de la semana, sin audio del juego, solo música electrónica.",
    "Mis últimas dobles bajas para YouTube horizontal, con zoom en cada baja y un golpe seco.",
  ];
  const DIR_CATS = [["", "Cualquier arma"], ["francotirador", "Francotirador"], ["tirador", "Tirador (DMR)"], ["fusil", "Fusil de asalto"],
    ["subfusil", "Subfusil"], ["ametralladora", "Ametralladora"], ["escopeta", "Escopeta"], ["pistola", "Pistola"],
    ["lanzador", "Lanzador / explosivos"], ["cuerpo_a_cuerpo", "Cuerpo a cuerpo"]];
  const DIR_WHEN = [["baja", "En cada baja"], ["headshot", "Si es tiro a la cabeza"], ["larga_distancia", "Si es a larga distancia"],
    ["multibaja", "Si es multibaja"], ["primera", "En la primera"], ["ultima", "En la última"]];
  const DIR_SFX = [["explosion", "💥 Explosión"], ["explosion_fuerte", "💥💥 Fuerte"], ["fuegos", "🎆 Fuegos"], ["whoosh", "💨 Whoosh"], ["golpe", "🥊 Golpe"]];
  const DIR_VIS = [["destello", "⚡ Destello"], ["sacudida", "📳 Sacudida"], ["zoom", "🔍 Zoom"]];
  const DIR_ORDER = [["recientes", "Las más recientes"], ["mejores", "Las mejores"]];
  const DIR_PERIOD = [["todo", "Todas"], ["hoy", "Hoy"], ["ayer", "Ayer"], ["semana", "Esta semana"], ["mes", "Este mes"]];
  const DIR_FORMAT = [["vertical", "Vertical 9:16 (TikTok, Shorts)"], ["horizontal", "Horizontal 16:9 (YouTube, Twitch, Kick)"]];
  const DIR_SYNC = [["primer_impacto", "Parte más intensa en el primer impacto"], ["mejor_impacto", "Parte más intensa en el mejor impacto"],
    ["inicio", "Desde el inicio de la canción"]];
  const DIR_REQ = [["headshot", "Solo tiros a la cabeza"], ["larga_distancia", "Solo a larga distancia"], ["multibaja", "Solo multibajas"]];
  const DIR_HIST_KEY = "tlv_dir_hist";
  const DIR_MAX_RULES = 8;

  let DIRP = null;     // the plan shown
  let DIRT = null;     // the pending re-plan
  let DIRDRAW = null;  // the pending redraw after a change
  let DIRLIB = [];     // library songs
  let DIRSEQ = 0;      // versions of the recipe: every change and every request counts
  let DIRSUG = { q: null, list: [], ans: null, busy: false };

  function dirStartRecipe() {
    return {
      titulo: "", resumen: "", cantidad: 5, orden: "recientes", periodo: "todo", arma: null, requiere: [],
      formato: "vertical", camara_lenta: true,
      efectos: [{ cuando: "baja", sonidos: ["explosion"], visuales: ["destello"], volumen: 1 }],
      musica: null, audio_juego: true, voz: true, excluir: [], no_entendido: [],
    };
  }

  // ---- history -------------------------------------------------------------

  function dirHistGet() {
    try {
      const list = JSON.parse(localStorage.getItem(DIR_HIST_KEY) || "[]");
      return Array.isArray(list) ? list.filter(x => typeof x === "string") : [];
    } catch (e) {
      return [];
    }
  }

  function dirHistAdd(text) {
    const list = [text].concat(dirHistGet().filter(x => x !== text)).slice(0, 8);
    try { localStorage.setItem(DIR_HIST_KEY, JSON.stringify(list)); } catch (e) {}
  }

  function dirHistDraw() {
    const box = $("#dirHist");
    if (!box) return;
    const list = dirHistGet();
    box.innerHTML = !list.length ? "" : '<span class="dirhl">RECIENTES</span>' +
      list.map((h, i) => '<a class="dirh" role="button" tabindex="0" title="' + esc(h) + '" data-action="hist" data-i="' + i + '">' + esc(h) + "</a>").join("");
  }

  async function dirHistPick(i) {
    const h = dirHistGet()[i];
    if (h !== undefined && await dirMayReplace(h)) $("#dirPrompt").value = h;
  }

  // A request typed and never sent: neither among those sent before nor an
  // example, which are both a click away. The box's text, or `text`.
  function dirUnsent(text) {
    const box = $("#dirPrompt");
    const typed = String(text !== undefined ? text : box ? box.value : DIRTYPED).trim();
    return typed !== "" && !dirHistGet().includes(typed) && !DIR_EX.includes(typed);
  }

  // Whether the request box may take `text`: a typed request that is not
  // kept anywhere else is replaced only when the user says so.
  async function dirMayReplace(text) {
    const box = $("#dirPrompt");
    if (!box || box.value.trim() === text.trim() || !dirUnsent()) return true;
    return ask("¿Reemplazar el pedido que escribiste?\n\n«" + box.value.trim() + "»\n\nNo se envió, así que no está en «Recientes».",
      "Reemplazar pedido");
  }

  // ---- the tab -------------------------------------------------------------

  // A request typed before a reload of the page, put back when the tab is drawn.
  let DIRTYPED = "";

  function dirInit() {
    const tab = $("#tab-director");
    if (!$("#dirPrompt")) {
      tab.innerHTML = '<div class="card dircard"><div class="card-h"><h2>Director IA</h2></div>' +
        '<textarea id="dirPrompt" rows="3" maxlength="1000" placeholder="Ej.: Júntame mis últimas 5 bajas con francotirador, cámara lenta en los impactos y música rock."></textarea>' +
        '<div id="dirChips" class="chips wrap"></div>' +
        '<div class="dirbar"><button id="dirGo" class="btn pri" data-action="ask">Entender pedido</button>' +
        '<button class="btn" title="Arma la receta tú mismo, sin usar la IA" data-action="manual">✍️ Armar sin IA</button>' +
        '<span id="dirSt" class="dirst" tabindex="-1"></span></div>' +
        '<div id="dirHist" class="dirhist"></div></div>' +
        '<div id="dirPlan"></div>';
      $("#dirPrompt").value = DIRTYPED;
      DIRTYPED = "";
    }
    $("#dirChips").innerHTML = DIR_EX.map((x, i) => '<button class="chip" title="' + esc(x) + '" data-action="example" data-i="' + i + '">' +
      esc(x.length > 90 ? x.slice(0, 88) + "…" : x) + "</button>").join("");
    dirHistDraw();
    dirLibLoad().then(() => { if (DIRP) dirRender(); }).catch(() => {});
    if (DIRP) dirRender();
  }

  async function dirExample(i) {
    if (!await dirMayReplace(DIR_EX[i])) return;
    const box = $("#dirPrompt");
    box.value = DIR_EX[i];
    box.focus();
  }

  async function dirLibLoad() {
    try {
      const r = await get("/api/musica");
      if (Array.isArray(r.canciones)) DIRLIB = r.canciones;
    } catch (e) {
      // The old list stays.
    }
    return DIRLIB;
  }

  function dirStatus(html) {
    const st = $("#dirSt");
    if (st) st.innerHTML = html;
  }

  async function dirAsk() {
    const box = $("#dirPrompt");
    const text = box.value.trim();
    if ([...text].length < 4) {
      toast("Escribe qué video quieres");
      box.focus();
      return;
    }
    const btn = $("#dirGo");
    // The button is off while the AI answers; the focus on it (the
    // keyboard's, or the mouse's after a click) waits on the line that says
    // so, and comes back when it answers.
    const had = document.activeElement === btn;
    btn.disabled = true;
    dirStatus("🧠 La IA está entendiendo tu pedido…");
    const line = $("#dirSt");
    if (had) line.focus({ preventScroll: true });
    const done = () => {
      btn.disabled = false;
      if (had && (document.activeElement === line || document.activeElement === document.body)) btn.focus({ preventScroll: true });
    };
    clearTimeout(DIRT);
    DIRT = null;
    const n = ++DIRSEQ;
    let r;
    try {
      r = await post("/api/director/entender", { pedido: text });
    } catch (e) {
      dirStatus("No se pudo hablar con Tolvana");
      done();
      return;
    }
    done();
    if (!r.ok) {
      const msg = String(r.msg || "");
      dirStatus('<span class="warnline">✖ ' + esc(msg) + "</span>" + (/clave/i.test(msg)
        ? ' · <a role="link" tabindex="0" data-action="settings">Ir a Ajustes</a> · o usa «✍️ Armar sin IA»' : ""));
      return;
    }
    dirHistAdd(text);
    dirHistDraw();
    if (n !== DIRSEQ) return;  // the user changed the plan meanwhile
    DIRP = r.plan;
    dirStatus("");
    dirRender();
    const plan = $("#dirPlan");
    if (plan) plan.scrollIntoView({ behavior: "smooth" });
  }

  // The starting recipe, in place of a plan being built only when the user
  // says so: the plan exists nowhere else.
  async function dirManual() {
    if (DIRP && !await ask("¿Cambiar tu plan por la receta básica?\n\nSe pierden las bajas, los efectos, la música y el título que elegiste.",
      "Usar la receta básica")) return undefined;
    DIRP = { receta: dirStartRecipe() };
    dirRender();
    return dirReplan(true);
  }

  // ---- re-planning ---------------------------------------------------------

  // Sends the recipe as it stands. The answer is taken only while the recipe
  // has not changed since; a title typed meanwhile (it asks for no new plan)
  // stays.
  async function dirSend() {
    if (!DIRP) return false;
    const n = ++DIRSEQ;
    const recipe = dirRecipe();
    const title = recipe.titulo;
    let r;
    try {
      r = await post("/api/director/plan", { receta: recipe });
    } catch (e) {
      return false;
    }
    if (n !== DIRSEQ) return true;
    if (r && r.ok && r.plan) {
      const typed = DIRP && DIRP.receta ? DIRP.receta.titulo : title;
      DIRP = r.plan;
      if (typed !== title && DIRP.receta) DIRP.receta.titulo = typed;
      dirRender();
    }
    return true;
  }

  function dirReplan(now) {
    clearTimeout(DIRT);
    DIRT = null;
    if (now) return dirSend();
    dirStatus("Actualizando…");
    DIRT = setTimeout(async () => {
      DIRT = null;
      if (await dirSend() && !DIRT) dirStatus("");
    }, 350);
    return Promise.resolve();
  }

  function dirRecipe() { return DIRP ? DIRP.receta || (DIRP.receta = dirStartRecipe()) : null; }

  // A change of the controls: drawn at once, planned after the wait.
  function dirChanged(now) {
    DIRSEQ++;  // an answer to what was sent before is stale now
    dirRenderSoon();
    return dirReplan(now);
  }

  function dirSet(key, value) {
    const r = dirRecipe();
    if (!r) return;
    r[key] = value;
    dirChanged(false);
  }

  function dirCount(value) {
    let n = Math.round(Number(value));
    if (!Number.isFinite(n) || n === 0) n = 5;
    dirSet("cantidad", Math.max(1, Math.min(20, n)));
  }

  function dirReq(filter, on) {
    const r = dirRecipe();
    if (!r) return;
    const list = (Array.isArray(r.requiere) ? r.requiere : []).filter(x => x !== filter);
    if (on) list.push(filter);
    dirSet("requiere", list);
  }

  function dirTitle(value) {
    const r = dirRecipe();
    if (r) r.titulo = value;
  }

  function dirRules() {
    const r = dirRecipe();
    if (!Array.isArray(r.efectos)) r.efectos = [];
    return r.efectos;
  }

  function dirRule(i, key, value) {
    const rule = dirRules()[i];
    if (!rule) return;
    rule[key] = key === "volumen" ? Number(value) : value;
    dirChanged(false);
  }

  function dirTog(i, kind, fx) {
    const rule = dirRules()[i];
    if (!rule) return;
    const list = (Array.isArray(rule[kind]) ? rule[kind] : []).filter(x => x !== fx);
    if (list.length === (rule[kind] || []).length) list.push(fx);
    rule[kind] = list;
    dirChanged(false);
  }

  function dirRuleDel(i) {
    dirRules().splice(i, 1);
    dirChanged(false);
  }

  function dirRuleAdd() {
    const rules = dirRules();
    if (rules.length >= DIR_MAX_RULES) return;
    rules.push({ cuando: "headshot", sonidos: ["explosion_fuerte"], visuales: ["destello"], volumen: 1.2 });
    dirChanged(false);
  }

  function dirExclude(key) {
    const r = dirRecipe();
    if (!r) return;
    r.excluir = (Array.isArray(r.excluir) ? r.excluir : []).concat([key]);
    if (Array.isArray(DIRP.bajas)) DIRP.bajas = DIRP.bajas.filter(k => k.key !== key);
    dirChanged(true);
  }

  function dirExcludeAt(i) {
    const k = (DIRP && DIRP.bajas || [])[i];
    if (k) dirExclude(k.key);
  }

  function dirRecover() {
    const r = dirRecipe();
    if (!r) return;
    r.excluir = [];
    dirChanged(false);
  }

  function dirSong(file) {
    const r = dirRecipe();
    if (!r) return;
    const m = r.musica;
    if (!file) {
      if (!m || !m.genero) r.musica = null;
      else m.archivo = null;
    } else {
      r.musica = Object.assign({ genero: "", sincronizar: "primer_impacto", volumen: 0.75 }, m || {}, { archivo: file });
    }
    dirChanged(true);
  }

  function dirSongAt(i) { dirSong(i >= 0 && DIRLIB[i] ? DIRLIB[i].archivo : ""); }

  function dirGenre(value) {
    const r = dirRecipe();
    if (!r) return;
    const g = String(value || "").trim();
    const m = r.musica;
    if (!g && !(m && m.archivo)) r.musica = null;
    else r.musica = Object.assign({ archivo: null, sincronizar: "primer_impacto", volumen: 0.75 }, m || {}, { genero: g });
    dirChanged(true);
  }

  function dirMusic(key, value) {
    const r = dirRecipe();
    if (!r || !r.musica) return;
    r.musica[key] = key === "volumen" ? Number(value) : value;
    dirChanged(false);
  }

  // ---- drawing -------------------------------------------------------------

  function dirJobs() {
    const jobs = TRABAJOS.list();
    return {
      make: jobs.find(j => j.tipo === "director" && (j.corriendo || !TRABAJOS.dismissed(j.id))) || null,
      analyse: jobs.find(j => j.tipo === "director-ia" && j.corriendo) || null,
      listen: jobs.find(j => j.tipo === "director-musica" && j.corriendo) || null,
    };
  }

  // The attributes of a control whose change runs the action `name` of
  // DIR_ACTIONS, with its data.
  function dirOn(name, data) {
    return ' data-change="' + name + '"' + Object.entries(data || {}).map(([k, v]) => " data-" + k + '="' + esc(v) + '"').join("");
  }

  function dirSelect(id, pairs, value, change) {
    return '<select id="' + id + '"' + change + ">" + pairs.map(([k, n]) =>
      '<option value="' + esc(k) + '"' + (k === value ? " selected" : "") + ">" + esc(n) + "</option>").join("") + "</select>";
  }

  function dirSwitch(label, on, change) {
    return '<label class="dirsw"><span class="sw"><input type="checkbox"' + (on ? " checked" : "") + change + '><i></i></span>' +
      esc(label) + "</label>";
  }

  function dirField(label, control) { return '<label class="fld">' + esc(label) + control + "</label>"; }

  function dirWarnings(r) {
    return (Array.isArray(r.no_entendido) ? r.no_entendido : []).map(x => "No lo puedo hacer: " + x)
      .concat(Array.isArray(DIRP.avisos) ? DIRP.avisos : []);
  }

  function dirUnderstoodHtml(r, jobs) {
    let html = '<div class="card"><div class="card-h"><h2>✅ Entendí esto</h2>' + (r._modelo ? '<span class="muted small">' + esc(r._modelo) + "</span>" : "") +
      "</div><p>" + esc(r.resumen || "Arma tu video con los controles de abajo.") + "</p>" +
      (r.pedido ? '<p class="muted">Tu pedido: «' + esc(r.pedido) + "»</p>" : "");
    const warnings = dirWarnings(r);
    const pending = Array.isArray(DIRP.pendientes) ? DIRP.pendientes : [];
    const sinGenero = Number(DIRP.sin_genero) || 0;
    const listen = r.musica && !DIRP.musica && sinGenero > 0;
    if (warnings.length || pending.length || listen) {
      html += '<div class="dirwarn">' + (warnings.length ? "<ul>" + warnings.map(w => "<li>" + esc(w) + "</li>").join("") + "</ul>" : "");
      if (pending.length) {
        html += '<div class="dirjobrow">' + (jobs.analyse
          ? '<button class="btn" aria-disabled="true" data-slot="dirAnalyze">🧠 ' + esc(jobs.analyse.etapa) + "…</button>"
          : '<button class="btn pri" data-action="analyze" data-slot="dirAnalyze">🧠 Analizar ' + pending.length + " clip(s) con IA</button>") +
          '<span class="muted small">1–2 min por clip · gratis con el límite diario de Gemini · se guarda</span></div>';
      }
      if (listen) {
        html += '<div class="dirjobrow">' + (jobs.listen
          ? '<button class="btn" aria-disabled="true" data-slot="dirListen">🎧 ' + esc(jobs.listen.etapa) + "…</button>"
          : '<button class="btn" data-action="listen" data-slot="dirListen">🎧 Que la IA escuche mi biblioteca (' + sinGenero + ")</button>") + "</div>";
      }
      html += "</div>";
    }
    return html + "</div>";
  }

  function dirKillsCardHtml(r) {
    const req = Array.isArray(r.requiere) ? r.requiere : [];
    return '<div class="card"><div class="card-h"><h2>🎯 Qué bajas</h2></div><div class="dirform">' +
      dirField("Cuántas", '<input id="dirCount" type="number" min="1" max="20" value="' + esc(r.cantidad) + '" data-change="count">') +
      dirField("Cuáles", dirSelect("dirOrder", DIR_ORDER, r.orden, dirOn("set", { key: "orden" }))) +
      dirField("De cuándo", dirSelect("dirPeriod", DIR_PERIOD, r.periodo, dirOn("set", { key: "periodo" }))) +
      dirField("Arma", dirSelect("dirArm", DIR_CATS, r.arma || "", dirOn("arm"))) + "</div>" +
      '<div class="dirsws">' + DIR_REQ.map(([k, n]) => dirSwitch(n, req.includes(k), dirOn("req", { key: k }))).join("") + "</div></div>";
  }

  function dirVideoCardHtml(r) {
    return '<div class="card"><div class="card-h"><h2>🎬 Video</h2></div><div class="dirform">' +
      dirField("Formato", dirSelect("dirFormat", DIR_FORMAT, r.formato, dirOn("set", { key: "formato" }))) +
      dirField("Título", '<input id="dirTitle" maxlength="90" placeholder="(automático)" value="' + esc(r.titulo || "") + '" data-input="title">') +
      "</div>" + '<div class="dirsws">' +
      dirSwitch("🐢 Cámara lenta en cada baja", r.camara_lenta !== false, dirOn("setOn", { key: "camara_lenta" })) +
      dirSwitch("🎮 Sonido del juego", r.audio_juego !== false, dirOn("setOn", { key: "audio_juego" })) +
      dirSwitch("🎙 Mi voz (si viene aparte)", r.voz !== false, dirOn("setOn", { key: "voz" })) + "</div></div>";
  }

  function dirEffectsCardHtml(r) {
    const rules = Array.isArray(r.efectos) ? r.efectos : [];
    const chips = (i, kind, table, on) => table.map(([k, n]) => '<button class="chip' + (on.includes(k) ? " on" : "") +
      '" data-action="fx" data-i="' + i + '" data-kind="' + kind + '" data-fx="' + k + '">' + esc(n) + "</button>").join("");
    let html = '<div class="card"><div class="card-h"><h2>💥 Efectos</h2><span class="muted">en el balazo de cada baja · las reglas específicas reemplazan a «En cada baja»</span></div>';
    html += !rules.length ? '<p class="muted">Sin efectos.</p>' : rules.map((rule, i) => {
      const vol = Number(rule.volumen) > 0 ? Number(rule.volumen) : 1;
      return '<div class="dirrule">' + dirField("Cuándo", dirSelect("dirWhen" + i, DIR_WHEN, rule.cuando, dirOn("rule", { i: i, key: "cuando" }))) +
        '<div class="fxg"><span class="fxl">SONIDO</span>' + chips(i, "sonidos", DIR_SFX, Array.isArray(rule.sonidos) ? rule.sonidos : []) + "</div>" +
        '<div class="fxg"><span class="fxl">IMAGEN</span>' + chips(i, "visuales", DIR_VIS, Array.isArray(rule.visuales) ? rule.visuales : []) + "</div>" +
        '<label class="fxvol">🔊<input type="range" min="0.2" max="2" step="0.1" value="' + vol + '" aria-label="Volumen del efecto"' + dirOn("rule", { i: i, key: "volumen" }) +
        "><span>" + vol.toFixed(1) + "</span></label>" +
        '<button class="x" aria-label="Quitar regla" title="Quitar regla" data-action="ruleDel" data-i="' + i + '">✕</button></div>';
    }).join("");
    if (rules.length < DIR_MAX_RULES) html += '<button class="btn sm" id="dirRuleAdd" data-action="ruleAdd">＋ Regla</button>';
    return html + "</div>";
  }

  function dirMusicCardHtml(r) {
    const m = r.musica;
    const chosen = m && m.archivo ? m.archivo : "";
    const options = [[-1, m ? "Automática (por género)" : "Sin música", !chosen]].concat(DIRLIB.map((s, i) =>
      [i, s.nombre + (s.genero ? " · " + s.genero : ""), s.archivo === chosen]));
    let html = '<div class="card"><div class="card-h"><h2>🎵 Música</h2></div><div class="dirform">' +
      dirField("Canción de tu biblioteca", '<select id="dirSongSel" data-change="song">' +
        options.map(([v, n, sel]) => '<option value="' + v + '"' + (sel ? " selected" : "") + ">" + esc(n) + "</option>").join("") + "</select>") +
      dirField("Género que buscas", '<input id="dirGenre" maxlength="60" placeholder="p. ej. rock pesado" value="' + esc(m && m.genero ? m.genero : "") +
        '" data-change="genre">');
    if (m) {
      const vol = Number(m.volumen) > 0 ? Number(m.volumen) : 0.75;
      html += dirField("Sincronizar", dirSelect("dirSync", DIR_SYNC, m.sincronizar || "primer_impacto", dirOn("music", { key: "sincronizar" }))) +
        '<label class="fld">Volumen<span class="fxvol"><input type="range" id="dirMusVol" min="0.05" max="1.5" step="0.05" value="' + vol +
        '"' + dirOn("music", { key: "volumen" }) + "><span>" + Math.round(vol * 100) + "%</span></span></label>";
    }
    html += "</div>";
    const song = DIRP.musica;
    if (song) {
      html += '<p class="dirsong">🎵 <b>' + esc(song.nombre) + "</b>" + (song.genero ? " · " + esc(song.genero) : "") +
        " — su parte más intensa empieza en <b>" + fmt(song.drop) + "</b>" +
        (m && m.sincronizar === "inicio" ? "" : " y la pongo justo en el impacto") + ".</p>" +
        (song.credito ? '<p class="muted small">Crédito en la descripción: ' + esc(song.credito) + "</p>" : "");
    } else if (m) {
      html += '<p class="warnline">No encontré esa música en tu biblioteca. Agrega canciones en el editor (＋ 🎵 Música → librerías gratis) o elige una arriba.</p>';
    }
    html += '<div id="dirSug" class="dirsug" data-own></div>' +
      '<p class="dim small">Usa solo música con permiso para redes: aunque sea gratis, pueden detectarla y silenciar el video.</p>';
    return html + "</div>";
  }

  function dirTilesHtml(r) {
    const kills = Array.isArray(DIRP.bajas) ? DIRP.bajas : [];
    const out = Array.isArray(r.excluir) ? r.excluir.length : 0;
    let html = '<div class="card"><div class="card-h"><h2>🎞 Bajas elegidas</h2><span class="muted">' + kills.length + " baja(s) de " +
      esc(DIRP.clips || 0) + " clip(s) · en orden de tiempo · ✕ para quitar una</span></div>";
    html += !kills.length ? '<p class="muted">Ninguna baja cumple el pedido todavía.</p>' : '<div class="dirtiles">' + kills.map((k, i) => {
      const fx = Array.isArray(k.efectos) && k.efectos.length ? k.efectos.join(" · ") : "sin efectos";
      return '<div class="dirtile"><div class="dirthumb"><img alt="" loading="lazy" src="' + esc(k.thumb || "") + '" data-drop>' +
        '<span class="dirnum">' + (i + 1) + '</span><button class="dirx" aria-label="Quitar esta baja" title="Quitar esta baja" data-action="exclude" data-i="' + i + '">✕</button></div>' +
        '<div class="dirtb"><b>' + esc(k.enemigo || "Enemigo") + "</b>" + (k.headshot ? ' <span class="tag gold">Cabeza</span>' : "") +
        (k.larga ? ' <span class="tag accent">Larga</span>' : "") +
        '<div class="muted small">' + esc(k.fecha) + " " + esc(k.hora) + " · seg. " + (Number(k.t) || 0).toFixed(1) + " · " + esc(k.arma || k.categoria || "") + "</div>" +
        '<div class="small">' + esc(fx) + (k.regla ? ' <span class="dim">(' + esc(k.regla) + ")</span>" : "") + "</div></div></div>";
    }).join("") + "</div>";
    if (out) html += '<button class="btn sm" id="dirRecover" data-action="recover">↩ Recuperar las ' + out + " que quitaste</button>";
    return html + "</div>";
  }

  function dirFooterHtml(r, jobs) {
    const kills = Array.isArray(DIRP.bajas) ? DIRP.bajas : [];
    const job = jobs.make;
    const running = job && job.corriendo;
    let html = '<div class="card dirfoot"><div class="dirfh"><span>⏱ Duración aprox. <b>' + esc(DIRP.duracion !== undefined ? DIRP.duracion : 0) + "</b> s · " +
      (r.formato === "horizontal" ? "16:9" : "9:16") + "</span>" +
      // While its video is made the button stays where it is and does
      // nothing: the keyboard's focus stays on it, so a second Enter cannot
      // reach the job's «✕ Cancelar».
      '<button id="dirCreate" class="btn pri"' + (running ? ' aria-disabled="true"' : ' data-action="create"') +
      (!kills.length && !running ? " disabled" : "") + ">🎬 Crear video</button></div>";
    if (job) html += jobLineHtml(job);
    return html + "</div>";
  }

  // The whole plan is drawn again; the control the user is on keeps the focus
  // and its caret.
  function dirRender() {
    const box = $("#dirPlan");
    clearTimeout(DIRDRAW);
    DIRDRAW = null;
    if (!DIRP || !box) return;
    const r = dirRecipe();
    const jobs = dirJobs();
    keepFocus(box, () => { box.innerHTML = dirPlanHtml(r, jobs); });
    dirAfterRender();
  }

  function dirPlanHtml(r, jobs) {
    return dirUnderstoodHtml(r, jobs) +
      '<div class="two">' + dirKillsCardHtml(r) + dirVideoCardHtml(r) + "</div>" +
      dirEffectsCardHtml(r) + dirMusicCardHtml(r) + dirTilesHtml(r) + dirFooterHtml(r, jobs);
  }

  // A control's change is drawn after the key or click that made it is done:
  // a Tab that ended the typing in a field first moves the focus on, and the
  // redraw then keeps it where it landed.
  function dirRenderSoon() {
    if (!DIRDRAW) DIRDRAW = setTimeout(dirRender, 0);
  }

  function dirAfterRender() {
    dirSugDraw();
    const m = DIRP && DIRP.receta && DIRP.receta.musica;
    if (m && m.genero) dirSug(m.genero, false);
  }

  // The job poll redraws the plan when the director jobs change, but not under
  // a user who is typing in it. It is drawn in place, so a press on the plan's
  // controls (its job's «✕ Cancelar») lands where it started.
  function dirRedraw() {
    // Only a field being typed in keeps its drawing; a switch, a slider or
    // a selector in focus is drawn in place and keeps the focus.
    const f = document.activeElement;
    const typing = f && (f.tagName === "TEXTAREA" ||
      (f.tagName === "INPUT" && !/^(checkbox|radio|range|button|submit|reset|color|file)$/.test(f.type)));
    if (typing && f.closest("#dirPlan")) return false;
    const box = $("#dirPlan");
    if (!DIRP || !box) return true;
    if (DIRDRAW) { dirRender(); return true; }
    const r = dirRecipe();
    const jobs = dirJobs();
    keepFocus(box, () => patchHtml(box, dirPlanHtml(r, jobs)));
    if (!$("#dirSug").firstChild) dirAfterRender();
    return true;
  }

  function dirPlanShown() { return !!DIRP; }

  // A plan whose video was never asked for (or that changed since) exists
  // only in this window.
  let DIRMADE = null;
  function dirUnmade() { return !!DIRP && JSON.stringify(DIRP.receta || null) !== DIRMADE; }

  function dirJobEnded(j) {
    toast(j.error ? j.error : j.tipo === "director-ia" ? "Clips analizados ✔" : "Biblioteca escuchada ✔");
    dirLibLoad();
    if (j.tipo === "director-ia") CLIPS.load(true);
    dirReplan(true);
  }

  // ---- music suggestions ---------------------------------------------------

  async function dirSug(query, force) {
    const q = String(query || "").trim() || "música épica intensa para videojuegos";
    if (!force && DIRSUG.q === q) return;
    const mine = { q: q, list: [], ans: null, busy: true };
    DIRSUG = mine;
    dirSugDraw();
    try {
      const r = await post("/api/musica/buscar", { texto: q });
      if (DIRSUG !== mine) return;
      mine.ans = r;
      mine.list = (Array.isArray(r.resultados) ? r.resultados : []).filter(x => x && x.tipo !== "nd").slice(0, 5);
    } catch (e) {
      if (DIRSUG !== mine) return;
      mine.list = [];
    }
    mine.busy = false;
    dirSugDraw();
  }

  function dirSugDraw() {
    const box = $("#dirSug");
    if (!box) return;
    if (DIRSUG.busy) {
      box.innerHTML = '<p class="muted">🔎 Buscando opciones de música gratis para «' + esc(DIRSUG.q) + "»…</p>";
    } else if (DIRSUG.q === null) {
      box.innerHTML = '<button class="btn sm" data-action="sug">🔎 Ver opciones de música gratis</button>';
    } else {
      box.innerHTML = '<div class="sugh"><b>OPCIONES GRATIS</b> <span class="muted">para «' + esc(DIRSUG.q) + "»</span>" +
        '<button class="btn sm" data-action="sugMore">Ver más…</button></div>' +
        (DIRSUG.list.length ? DIRSUG.list.map((x, i) => BUSCAR.row(x, i, true, true)).join("")
          : DIRSUG.ans && DIRSUG.ans.sin_conexion ? BUSCAR.offlineHtml()
          : '<p class="muted">No encontré opciones; prueba «Ver más…» con otras palabras.</p>');
    }
  }

  // ---- jobs ----------------------------------------------------------------

  // A job that ends before the next poll has seen it running is still
  // reported at its end.
  async function dirAnalyze() {
    const r = await post("/api/director/analizar", { ids: DIRP && DIRP.pendientes || [] });
    if (r.ok) toast("Analizando con IA… puedes seguir usando la app"); else toastReply(r);
    // Under its own key when another batch holds the usual one.
    if (r.ok) TRABAJOS.expect(r.id || "director:ia");
    TRABAJOS.poll();
  }

  async function dirListen() {
    const r = await post("/api/director/escuchar", {});
    if (!r.ok) toastReply(r);
    else TRABAJOS.expect(r.id || "director:musica");
    TRABAJOS.poll();
  }

  async function dirCreate() {
    if (!DIRP) return;
    const r = await post("/api/director/crear", { receta: dirRecipe() });
    if (!r.ok) { toastReply(r); return; }
    DIRMADE = JSON.stringify(DIRP.receta || null);
    toast("🎬 Creando tu video…");
    await TRABAJOS.poll();
  }

  // ---- actions of the tab's controls ----------------------------------------

  const DIR_ACTIONS = {
    // clicks
    ask: () => dirAsk(),
    manual: () => dirManual(),
    example: el => dirExample(Number(el.dataset.i)),
    hist: el => dirHistPick(Number(el.dataset.i)),
    settings: () => gotoTab("ajustes"),
    analyze: busyAction(() => dirAnalyze()),
    listen: busyAction(() => dirListen()),
    fx: el => dirTog(Number(el.dataset.i), el.dataset.kind, el.dataset.fx),
    ruleDel: el => { focusLeaves(el); dirRuleDel(Number(el.dataset.i)); },
    ruleAdd: () => dirRuleAdd(),
    exclude: el => { focusLeaves(el); dirExcludeAt(Number(el.dataset.i)); },
    recover: () => dirRecover(),
    create: busyAction(() => dirCreate()),
    sug: () => dirSug($("#dirGenre").value, true),
    sugMore: () => BUSCAR.open("director", DIRSUG.q),
    // changes
    count: el => dirCount(el.value),
    set: el => dirSet(el.dataset.key, el.value),
    setOn: el => dirSet(el.dataset.key, el.checked),
    arm: el => dirSet("arma", el.value || null),
    req: el => dirReq(el.dataset.key, el.checked),
    rule: el => dirRule(Number(el.dataset.i), el.dataset.key, el.value),
    song: el => dirSongAt(Number(el.value)),
    genre: el => dirGenre(el.value),
    music: el => dirMusic(el.dataset.key, el.value),
    // typing
    title: el => dirTitle(el.value),
  };

  // One table for the tab; the job line of the footer has the video's buttons and the
  // music suggestions the search results' buttons.
  bindActions($("#tab-director"), Object.assign({}, VIDEO_ACTIONS, BUSCAR.rowActions, DIR_ACTIONS));

  // The search dialog's song for the plan's music.
  function useSong(file) {
    const r = dirRecipe();
    if (!r) return Promise.resolve(false);
    r.musica = Object.assign({ genero: "", sincronizar: "primer_impacto", volumen: 0.75 }, r.musica || {}, { archivo: file });
    return dirReplan(true);
  }

  // What a reload of the page carries over: the request typed and the plan
  // being built; null when there is neither.
  function dirKeep() {
    const box = $("#dirPrompt");
    const typed = box ? box.value : DIRTYPED;
    return DIRP || typed ? { plan: DIRP, prompt: typed } : null;
  }

  // Puts back what dirKeep carried over; the plan is asked for again from
  // the program that answers now.
  function dirRestore(kept) {
    if (!kept || typeof kept !== "object") return;
    if (typeof kept.prompt === "string") {
      if ($("#dirPrompt")) $("#dirPrompt").value = kept.prompt; else DIRTYPED = kept.prompt;
    }
    if (kept.plan && typeof kept.plan === "object") {
      DIRP = kept.plan;
      dirRender();
      dirReplan(true);
    }
  }

  return {
    init: dirInit,
    keep: dirKeep,
    restore: dirRestore,
    // the requests sent before (a typed one not among them is unsaved input)
    history: dirHistGet,
    // the job poll: whether a plan shows, its redraw and a job's end
    planShown: dirPlanShown,
    redraw: dirRedraw,
    jobEnded: dirJobEnded,
    // the search dialog: the genre asked for, the suggestions and a song chosen
    genre: () => (DIRP && DIRP.receta && DIRP.receta.musica && DIRP.receta.musica.genero) || "",
    suggestion: i => (DIRSUG.list || [])[i],
    suggestionAnswer: () => DIRSUG.ans,
    sugDraw: dirSugDraw,
    libLoad: dirLibLoad,
    useSong,
    // the plan shown, its drawing, the example requests and whether no
    // re-plan or redraw is waiting
    plan: () => DIRP,
    unmade: dirUnmade,
    unsent: () => dirUnsent(),
    render: dirRender,
    examples: () => DIR_EX,
    idle: () => !DIRT && !DIRDRAW,
  };
})();
