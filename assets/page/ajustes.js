// The settings tab: the form by sections, secrets only as placeholders, the
// key tests, the AI line, the tools, the network cards; and the publish dialog.
// One object, AJUSTES, owns the tab's names; the rest of the page reaches only
// what it returns.
const AJUSTES = (() => {
  let AJ = {};
  let REDES = {};

  const SUITE_SITE = "https://fendrel.app";

  // One row per line of the forms: form, section, key, label, kind, hint. A
  // kind is a list of [value, text] choices, or "num", "text", "switch", "key"
  // (the Gemini key), "cftoken", "secret", "html:<guide>" or "aistatus".
  const FIELDS = [
    ["f-video", "video", "formato_vertical", "Vertical (TikTok / Shorts)",
      [["recorte", "Zoom al centro (la mira)"], ["difuminado", "Video completo con fondo borroso"]]],
    ["f-video", "video", "velocidad_lenta", "Velocidad de la cámara lenta", "num",
      "0.35 = casi 3 veces más lento · 0.5 = la mitad"],
    ["f-video", "video", "cuadros_lentos", "Cámara lenta fluida",
      [["ia", "IA · RIFE (la más fluida, usa tu tarjeta de video)"], ["optico", "Óptico de ffmpeg (sin descargar nada, más lento)"],
        ["mezcla", "Mezcla (rápida, se ve pausada)"], ["no", "Sin rellenar"]],
      "Inventa los cuadros que faltan para que la cámara lenta se vea a 60 fps, sin efecto de pausa."],
    ["f-video", "video", "marca_animada", "Marca «TOLVANA» animada",
      [["si", "Sí: logo y letras animados abajo a la derecha"], ["no", "No"]],
      "Al empezar cada video, el logo de Tolvana entra girando y aparecen sus letras; luego se queda pequeño abajo a la derecha."],
    ["f-video", "video", "audio", "Audio",
      [["original", "Original (juego + tu micrófono)"], ["sin_audio", "Sin audio (para poner música en la red)"]],
      "Mirvo mezcla tu micrófono con el juego en una sola pista: si dijiste groserías, usa «Sin audio»."],
    ["f-video", "video", "audio_lento", "Audio en la cámara lenta", [["grave", "Grave (efecto de película)"], ["normal", "Mismo tono"]]],
    ["f-video", "video", "codificador", "Codificador",
      [["auto", "Automático (NVIDIA si hay)"], ["nvenc", "NVIDIA NVENC"], ["x264", "Procesador (x264)"]]],
    ["f-video", "video", "segundos_antes", "Segundos antes de la 1.ª baja", "num"],
    ["f-video", "video", "segundos_despues", "Segundos después de la última", "num"],
    ["f-ia", "ia", "usar_gemini", "Gemini (Google) · ve el video", "switch"],
    ["f-ia", "ia", "usar_cloudflare", "Cloudflare Workers AI · ve fotos del momento", "switch"],
    ["f-ia", "ia", "primero", "Con las dos",
      [["gemini", "Primero Gemini y Cloudflare de respaldo"], ["cloudflare", "Primero Cloudflare y Gemini de respaldo"]]],
    ["f-ia", "", "", "", "aistatus"],
    ["f-ia", "", "", "Gemini", "html:gemini"],
    ["f-ia", "ia", "clave_gemini", "Clave de Gemini", "key"],
    ["f-ia", "ia", "modelo", "Modelo de Gemini",
      [["", "Automático (el mejor gratis de tu cuenta)"], ["gemini-3.8-flash", "gemini-3.8-flash"], ["gemini-3.6-flash", "gemini-3.6-flash"],
        ["gemini-3-flash-preview", "gemini-3-flash-preview"], ["gemini-3.5-flash-lite", "gemini-3.5-flash-lite (más ligero)"],
        ["gemini-3.1-flash-lite", "gemini-3.1-flash-lite (más ligero)"]],
      "Si un modelo no está disponible o se acaba su límite del día, en automático se usa el siguiente."],
    ["f-ia", "ia", "cuadros_por_segundo", "Cuadros por segundo (Gemini)", "num",
      "1 a 10 · más = impactos más precisos, pero gasta más del límite gratis"],
    ["f-ia", "", "", "Cloudflare", "html:cloudflare"],
    ["f-ia", "ia", "cloudflare_cuenta", "ID de cuenta de Cloudflare", "text"],
    ["f-ia", "ia", "cloudflare_token", "Token de Cloudflare", "cftoken"],
    ["f-ia", "ia", "cloudflare_modelo", "Modelo de Cloudflare",
      [["", "Llama 4 Scout (recomendado · ~20 análisis gratis al día)"],
        ["@cf/mistralai/mistral-small-3.1-24b-instruct", "Mistral Small 3.1 (~20 al día)"],
        ["@cf/meta/llama-3.2-11b-vision-instruct", "Llama 3.2 Vision 11B (más ligero · ~40 al día)"]],
      "Todos ven imágenes. Los análisis por día son aproximados: Cloudflare da 10,000 neuronas gratis cada día (se reinician a las 6 de la tarde, hora de México)."],
    ["f-musica", "", "", "Fuentes", "html:musica"],
    ["f-musica", "musica", "jamendo_client_id", "Client ID de Jamendo", "text", "Opcional. Vacío = solo Openverse."],
    ["f-general", "general", "firma", "Firma en el video", "text", "Vacío = sin firma"],
    ["f-general", "general", "carpeta_salida", "Carpeta de los videos", "text", "Vacío = Videos\\Tolvana"],
    ["f-general", "general", "mirvo", "Carpeta de Mirvo", "text", "Vacío = se busca sola (C:\\Mirvo)"],
    ["f-ffmpeg", "ffmpeg", "ruta", "Ruta de ffmpeg.exe", "text", "Vacío = tools\\ffmpeg\\ffmpeg.exe (se descarga desde aquí)"],
    ["f-youtube", "youtube", "client_id", "ID de cliente (o pega el JSON completo)", "text",
      "Termina en «.apps.googleusercontent.com»."],
    ["f-youtube", "youtube", "client_secret", "Secreto del cliente", "secret"],
    ["f-tiktok", "tiktok", "client_key", "Client key", "text"],
    ["f-tiktok", "tiktok", "client_secret", "Client secret", "secret"],
  ].map(([form, section, key, label, kind, hint]) => ({ form, section, key, label, kind, hint }));

  const SECRET_KINDS = ["key", "cftoken", "secret"];
  const FORMS = ["f-video", "f-ia", "f-musica", "f-general", "f-ffmpeg", "f-youtube", "f-tiktok"];

  // A link of a guide: opened by the program in the user's browser.
  function guideLink(url, text) {
    return '<a role="link" tabindex="0" data-action="ajUrl" data-url="' + esc(url) + '">' + esc(text) + "</a>";
  }

  const GUIDES = {
    gemini: () => "Gratis y sin tarjeta: entra a " + '<a role="link" tabindex="0" data-action="ajOpen" data-what="gemini">Google AI Studio</a>' +
      ", presiona «Create API key», cópiala y pégala aquí. " +
      "Puede ser la misma que usas en Mirvo (Tolvana no lee la de Mirvo por seguridad). El clip se sube a Google para analizarlo y se borra al terminar.",
    cloudflare: () => "Gratis (sin tarjeta). Así se configura, una sola vez:<ol>" +
      "<li>Abre el " + guideLink("https://dash.cloudflare.com/", "panel de Cloudflare") + " (crea una cuenta gratis si no tienes).</li>" +
      "<li>ID de cuenta: en el menú de la izquierda «AI → Workers AI», haz clic en «Use REST API» y copia el <b>Account ID</b> (también es el número largo de la dirección del navegador).</li>" +
      "<li>Token: en esa misma página «Create a Workers AI API Token» → «Create API Token» (o en tu perfil «API Tokens → Create Token» con la plantilla «Workers AI»). Cópialo: Cloudflare lo muestra una sola vez.</li>" +
      "<li>Pega los dos aquí y haz clic en «Probar» (sirven los mismos que usas en Mirvo).</li></ol>" +
      "Cloudflare no ve el video: Tolvana le manda 8 fotos alrededor de cada baja (no tienes que dejar nada abierto). " +
      "Para «escuchar» canciones solo Gemini oye el audio; Cloudflare adivina el género por el nombre y los datos de la canción.",
    musica: () => "Openverse funciona sin clave (junta música libre de Jamendo, Freesound, ccMixter, Wikimedia…). " +
      "Con una clave gratis de Jamendo salen más canciones y mejor filtradas (género, velocidad, instrumental).<ol>" +
      "<li>Abre el " + guideLink("https://devportal.jamendo.com/", "portal de desarrolladores de Jamendo") + " y crea una cuenta gratis (o entra con la de Jamendo).</li>" +
      "<li>«My Applications» → «Add / Create a new application»: nombre «Tolvana», sitio " + esc(SUITE_SITE) + " y una descripción corta.</li>" +
      "<li>Copia el <b>Client ID</b>, pégalo abajo y guarda.</li></ol>" +
      "Pixabay, la Biblioteca de audio de YouTube, NCS y StreamBeats no se pueden buscar desde otra app: están en ＋ 🎵 Música → 🌐 Librerías.",
  };

  const GUIA = {
    youtube: [
      "En " + guideLink("https://console.cloud.google.com/", "Google Cloud Console") + ", con la cuenta de Google de tu canal, crea un proyecto llamado «Tolvana».",
      "En «APIs y servicios → Biblioteca» activa «YouTube Data API v3».",
      "En «APIs y servicios → Pantalla de consentimiento de OAuth» (o «Google Auth Platform») presiona Comenzar: nombre «Tolvana», tu correo, público «Externo», correo de contacto, acepta y crea.",
      "En «Público» (Audience) presiona «Publicar app» y confirma, para que el permiso no caduque cada 7 días (para tu propio uso no hace falta verificarla).",
      "En «Clientes» crea un cliente de tipo «App de escritorio» llamado «Tolvana» y descarga su JSON.",
      "Abre ese JSON con el Bloc de notas, copia todo y pégalo en «ID de cliente» (o pega el ID y el secreto por separado), guarda los ajustes y presiona «Conectar YouTube».",
      "Si Google dice «Google no verificó esta app», es tu propia app: «Configuración avanzada» → «Ir a Tolvana (no seguro)» → «Continuar».",
    ],
    tiktok: [
      "En " + guideLink("https://developers.tiktok.com/", "TikTok for Developers") + " entra con la cuenta de TikTok de tu canal y acepta los términos de desarrollador.",
      "«Manage apps» → «Connect an app» (como «Individual» si te pregunta), nombre «Tolvana».",
      "En «Basic information»: el ícono (el archivo logo\\Tolvana_logo.png de la carpeta de Tolvana), la categoría «Entertainment», una descripción corta y en «Platforms» «Desktop».",
      "En «Add products» agrega «Login Kit» y «Content Posting API»; en Login Kit → Desktop pon la redirect URI <b>http://127.0.0.1:*/oauth/tiktok/</b>.",
      "Revisa que estén los permisos «user.info.basic» y «video.upload».",
      "Cambia de «Production» a «Sandbox», «Create Sandbox», y agrega tu cuenta de TikTok en «Target users».",
      "Copia el «Client key» y el «Client secret» del sandbox, pégalos abajo, guarda los ajustes y presiona «Conectar TikTok».",
    ],
  };

  const NET_NAME = { youtube: "YouTube", tiktok: "TikTok" };
  const NET_ICON = { youtube: "▶️", tiktok: "🎵" };
  const NET_TEXT = {
    youtube: ["Sube el video con su título, descripción y hashtags. Los verticales de menos de 3 minutos quedan como Short.",
      "Mientras Google no audite tu proyecto, YouTube deja los videos subidos «en privado»: al terminar, el botón te lleva a YouTube Studio para hacerlo público con un clic. La auditoría es gratis (formulario «YouTube API Services – Audit») pero tarda semanas."],
    tiktok: ["El video llega a la bandeja de tu TikTok como borrador, todavía sin publicar: abre TikTok en tu celular, toca la notificación, agrega música o efectos y publícalo.",
      "Máximo 5 borradores pendientes cada 24 horas. En modo Sandbox solo funciona con las cuentas que agregaste como «Target users»."],
  };

  function ajSkeleton() {
    if ($("#f-video")) return;
    const card = (title, note, body) => '<div class="card"><div class="card-h"><h2>' + title + "</h2>" +
      (note ? '<span class="muted">' + note + "</span>" : "") + "</div>" + body + "</div>";
    $("#tab-ajustes").innerHTML =
      '<div class="banner warn hide" id="ajAviso" role="status"></div>' +
      '<div class="linkbar conflictbar hide" id="ajConflict" role="alert"></div>' +
      card("Video", "", '<div class="form" id="f-video"></div>') +
      card("IA", "Gemini / Cloudflare", '<div class="form" id="f-ia"></div>') +
      card("Música gratis", "", '<div class="form" id="f-musica"></div>') +
      '<div class="card" id="redesCard"><div class="card-h"><h2>Redes · publicación directa</h2></div><div id="redes"></div></div>' +
      card("General", "", '<div class="form" id="f-general"></div>') +
      card("ffmpeg y suite", "", '<div class="form" id="f-ffmpeg"></div>') +
      '<div class="btns savebar" id="ajSave" tabindex="-1" data-rest><button class="btn pri" id="saveSettings" data-action="ajSave">💾 Guardar ajustes</button>' +
      '<button class="btn" data-action="ajOpen" data-what="log">Registro</button>' +
      '<button class="btn" data-action="ajUpdates">Actualizaciones</button>' +
      '<span class="grow"></span><span id="ajElsewhere" class="muted hide" role="status"></span>' +
      '<span id="ajDirtyLine" class="dirty hide">Hay cambios sin guardar</span>' +
      '<button class="btn ghost hide" id="ajDiscard" data-action="ajDiscard">Descartar cambios</button>' +
      '<div id="ajError" class="errline ajerror hide" role="alert"></div></div>';
    const mark = e => {
      const el = e.target;
      if (!el.closest(".form") || !el.id) return;
      if (ajValue(el) === AJBASE.get(el.id)) ajForget(el.id);
      else ajPend(el.id);
      ajUnrefuse(el.id);
      ajMarkDirty(false);
    };
    // The page keeps the keyboard's place clear of the save bar (scroll
    // padding); hidden with its tab, the bar measures 0.
    const bar = $("#ajSave");
    new ResizeObserver(() => {
      document.documentElement.style.setProperty("--saveh", bar.offsetHeight + "px");
    }).observe(bar);
    $("#tab-ajustes").addEventListener("input", mark);
    $("#tab-ajustes").addEventListener("change", mark);
  }

  // ---- typed and not saved ------------------------------------------------------

  // What the user typed stays in the fields until it is saved or discarded:
  // redrawing the forms puts it back, and leaving the tab asks first. The
  // fields changed and not saved, by id.
  const AJDIRTY = new Set();
  const AJBASE = new Map();  // each field's value as drawn from the stored settings
  // The stored settings each pending field was changed from, by id: the
  // stamp of the key's stored value then ("sellos" of the view). A save
  // names it, so a value another window stored meanwhile is not replaced
  // unseen; a newer stored value under a pending field is offered as a
  // choice (AJCONFLICT) instead.
  const AJFROM = new Map();
  const AJCONFLICT = new Set();
  // The fields of the last refused save, by id, with its message: both stay
  // until the field is changed or saved again.
  const AJREFUSED = new Set();

  function rowById(id) { return FIELDS.find(r => r.key && fieldId(r) === id) || null; }

  function stampOf(view, id) {
    const row = rowById(id);
    const sect = row && view && view.sellos ? view.sellos[row.section] : null;
    return sect && typeof sect[row.key] === "string" ? sect[row.key] : null;
  }

  function ajPend(id) {
    AJDIRTY.add(id);
    if (!AJFROM.has(id)) AJFROM.set(id, stampOf(AJ, id));
  }

  function ajForget(id) {
    AJDIRTY.delete(id);
    AJFROM.delete(id);
    AJCONFLICT.delete(id);
  }

  function ajValue(el) { return el.type === "checkbox" ? String(el.checked) : el.value; }

  function ajFields() {
    return document.querySelectorAll("#tab-ajustes .form input[id], #tab-ajustes .form select[id], #tab-ajustes .form textarea[id]");
  }

  function ajDirty() { return AJDIRTY.size > 0; }

  // Shows whether something waits to be saved; `clear` forgets the changes.
  function ajMarkDirty(clear) {
    if (clear) { for (const id of [...AJDIRTY]) ajForget(id); ajRefused("", []); }
    const on = ajDirty();
    const line = $("#ajDirtyLine"), btn = $("#ajDiscard");
    if (line) line.classList.toggle("hide", !on);
    if (btn) btn.classList.toggle("hide", !on);
  }

  function ajTyped() {
    const typed = {};
    for (const id of AJDIRTY) {
      const el = document.getElementById(id);
      if (el) typed[id] = { value: el.value, checked: el.checked, type: el.type };
    }
    return typed;
  }

  function ajRetype(typed) {
    for (const [id, was] of Object.entries(typed)) {
      const el = document.getElementById(id);
      if (!el) continue;
      if (el.type !== was.type && !(el.type === "text" && was.type === "password") && !(el.type === "password" && was.type === "text")) continue;
      if (el.type === "checkbox") el.checked = was.checked;
      else el.value = was.value;
    }
  }

  // True when the tab may be left now: nothing typed. Otherwise the user is
  // asked and `go` runs once they let the typed values go.
  function ajLeave(go) {
    if (!ajDirty()) return true;
    ask("Hay ajustes sin guardar.\n\n¿Salir y descartar lo que escribiste? (Cancelar para seguir editando y guardarlos)",
      "Descartar y salir").then(yes => {
      if (!yes) return;
      ajMarkDirty(true);
      if (go) go();
    });
    return false;
  }

  // Typed values kept across a reload of the page (the program was started
  // anew): the settings tab opens with them, still unsaved.
  const AJ_STASH = "tlv_ajustes_sin_guardar";
  let AJSTASH = null;

  function ajStash() {
    try { sessionStorage.setItem(AJ_STASH, JSON.stringify(ajTyped())); } catch (e) {}
  }

  function ajUnstash() {
    try {
      AJSTASH = JSON.parse(sessionStorage.getItem(AJ_STASH) || "null");
      sessionStorage.removeItem(AJ_STASH);
    } catch (e) {
      AJSTASH = null;
    }
    if (AJSTASH && typeof AJSTASH === "object") gotoTab("ajustes");
    else AJSTASH = null;
  }

  // «Descartar cambios» goes with the changes: the focus on it rests on
  // the bar (foco.js).
  async function ajDiscard() {
    keepFocus($("#ajSave"), () => ajMarkDirty(true));
    await loadSettings();
  }

  function fieldId(row) { return "s_" + row.section + "_" + row.key; }

  // The placeholder of a secret field: whether the view says one is stored.
  function secretHint(row, view) {
    const ia = view.ia || {};
    if (row.kind === "key") return ia.tiene_clave ? "Guardada (termina en " + (ia.clave_fin || "") + ") · escribe para cambiarla" : "Pega aquí tu clave";
    if (row.kind === "cftoken") return ia.tiene_secreto ? "Guardado · escribe para cambiarlo" : "Pega aquí tu token";
    return (view[row.section] || {}).tiene_secreto ? "Guardado · escribe para cambiarlo" : "Pega aquí";
  }

  // What a field drawn from `view` holds, as ajValue reads it: a switch
  // "true" or "false", a selector its value or its first choice, a secret "".
  function storedShown(row, view) {
    const raw = (view[row.section] || {})[row.key];
    const value = raw === undefined || raw === null ? "" : String(raw);
    if (row.kind === "switch") return String(value.toLowerCase() !== "no");
    if (SECRET_KINDS.includes(row.kind)) return "";
    if (Array.isArray(row.kind)) return row.kind.some(([v]) => v === value) ? value : row.kind[0][0];
    return value;
  }

  // The stored value as the user reads it, for the conflict question.
  function storedWords(row, view) {
    const value = storedShown(row, view);
    if (row.kind === "switch") return value === "true" ? "activado" : "desactivado";
    if (Array.isArray(row.kind)) return (row.kind.find(([v]) => v === value) || row.kind[0])[1];
    return value === "" ? "vacío" : "«" + value + "»";
  }

  // The label cell and the field cell of one row; secrets are never filled.
  function rowHtml(row) {
    const id = fieldId(row);
    const sect = AJ[row.section] || {};
    const raw = sect[row.key];
    const value = raw === undefined || raw === null ? "" : String(raw);
    const label = (text, cls) => '<label id="lbl_' + id + '" for="' + id + '"' + (cls ? ' class="' + cls + '"' : "") + ">" + esc(text) + "</label>";
    let field = "";
    if (row.kind === "aistatus") return '<div class="flab"></div><div class="fval"><div id="aiStatus" class="aistatus"></div></div>';
    if (typeof row.kind === "string" && row.kind.startsWith("html:")) {
      return '<div class="flab"><b>' + esc(row.label) + '</b></div><div class="fval guide">' + GUIDES[row.kind.slice(5)]() + "</div>";
    }
    let lab = '<div class="flab">' + label(row.label) + "</div>";
    if (row.kind === "switch") {
      lab = '<div class="flab">' + label(row.label, "sr") + "</div>";
      const on = value.toLowerCase() !== "no";
      field = '<div class="swline"><label class="sw"><input type="checkbox" id="' + id + '"' + (on ? " checked" : "") +
        ' data-change="ajAi"><i></i></label><span>' + esc(row.label) + "</span></div>";
    } else if (row.kind === "key") {
      const ph = secretHint(row, AJ);
      field = '<div class="inline"><input type="password" autocomplete="off" id="' + id + '" placeholder="' + esc(ph) + '" data-input="ajAi">' +
        '<button class="btn" data-action="ajTestKey">Probar</button><button class="btn" data-action="ajOpen" data-what="gemini">Sacar clave</button></div>';
    } else if (row.kind === "cftoken") {
      const ph = secretHint(row, AJ);
      field = '<div class="inline"><input type="password" autocomplete="off" id="' + id + '" placeholder="' + esc(ph) + '" data-input="ajAi">' +
        '<button class="btn" aria-label="Mostrar u ocultar el token" title="Mostrar u ocultar el token" data-action="ajShow" data-for="' + id + '">👁</button>' +
        '<button class="btn" data-action="ajTestCf">Probar</button></div>';
    } else if (row.kind === "secret") {
      const ph = secretHint(row, AJ);
      field = '<input type="password" autocomplete="off" id="' + id + '" placeholder="' + esc(ph) + '">';
    } else if (Array.isArray(row.kind)) {
      const known = row.kind.some(([v]) => v === value);
      const extra = row.key === "primero" ? ' data-change="ajAi"' : row.key === "cuadros_lentos" ? ' data-change="ajRife"' : "";
      field = '<select id="' + id + '"' + extra + ">" + row.kind.map(([v, text], i) =>
        '<option value="' + esc(v) + '"' + ((known ? v === value : i === 0) ? " selected" : "") + ">" + esc(text) + "</option>").join("") + "</select>";
    } else {
      const more = row.key === "cloudflare_cuenta" ? ' data-input="ajAi"' : "";
      field = '<input type="text" id="' + id + '" value="' + esc(value) + '"' + more + ">";
    }
    if (row.hint) field += '<div class="hint">' + esc(row.hint) + "</div>";
    if (row.key === "cuadros_lentos") field += '<div id="rifeLine" class="rifeline"></div>';
    return lab + '<div class="fval" id="fv_' + id + '">' + field + "</div>";
  }

  function toggleShown(id) {
    const el = document.getElementById(id);
    if (el) el.type = el.type === "password" ? "text" : "password";
  }

  async function loadSettings() {
    ajSkeleton();
    const view = await get("/api/ajustes");
    AYUDA.renderUpd(S.actualizacion);
    const redes = await get("/api/redes");
    // From here to the end of the drawing nothing waits: what was typed up to
    // now is taken with the caret and put back into the new fields.
    ajConflictsFrom(view);
    AJ = view;
    const typed = AJSTASH || ajTyped();
    // Kept across a restart of the program: pending over the settings stored now.
    if (AJSTASH) { for (const id of Object.keys(AJSTASH)) ajPend(id); AJSTASH = null; }
    const mark = focusMark($("#tab-ajustes"));
    renderRedes(redes);
    for (const form of FORMS) {
      const box = document.getElementById(form);
      if (box) box.innerHTML = FIELDS.filter(r => r.form === form).map(rowHtml).join("");
    }
    AJBASE.clear();
    ajFields().forEach(el => AJBASE.set(el.id, ajValue(el)));
    ajRetype(typed);
    // Unsaved means differing from the stored value: a field whose typed
    // value is the one stored now is no longer pending.
    for (const id of [...AJDIRTY]) {
      const el = document.getElementById(id);
      if (el && ajValue(el) === AJBASE.get(id)) ajForget(id);
    }
    ajMarkDirty(false);
    ajMarks();
    focusBack($("#tab-ajustes"), mark);
    const aviso = $("#ajAviso");
    aviso.textContent = AJ.aviso || "";
    aviso.classList.toggle("hide", !AJ.aviso);
    aiStatus();
    rifeLine();
    toolRows();
  }

  // Under the slow-motion selector: what RIFE needs while "ia" is chosen.
  function rifeLine() {
    const box = $("#rifeLine");
    const sel = $("#s_video_cuadros_lentos");
    if (!box || !sel) return;
    if (sel.value !== "ia") box.innerHTML = "";
    else if (S.rife) box.innerHTML = '<span class="okline">✔ RIFE listo: los tramos lentos salen a 60 fps reales.</span>';
    else if (S.rife_descargando) box.innerHTML = "⏳ Descargando RIFE… (mira el avance en la lista de trabajos)";
    else box.innerHTML = '<span class="errline">✖ Falta RIFE: mientras tanto se usa el óptico de ffmpeg.</span> ' +
      '<button class="btn pri sm" data-action="ajRifeGet">⬇ Descargar RIFE (una vez)</button>';
  }

  // The rows of the "ffmpeg y suite" card that come from the status.
  function toolRows() {
    const box = $("#f-ffmpeg");
    if (!box) return;
    const m = S.mirvo || {};
    box.insertAdjacentHTML("beforeend",
      '<div class="flab">Estado</div><div class="fval" id="ffState"><div class="inline"><span>' +
      (S.ffmpeg ? '<span class="okline">✔ ' + esc(S.ffmpeg) + "</span>" : '<span class="errline">✖ No está</span>') +
      '</span><button class="btn sm" data-action="ajFfmpeg">⬇ ' + (S.ffmpeg ? "Volver a descargar" : "Descargar ffmpeg") + "</button></div></div>" +
      '<div class="flab">Clips de Mirvo</div><div class="fval"><div class="inline"><span class="mono small">' + esc(S.clips) +
      '</span><button class="btn sm" title="Abrir la carpeta" data-action="ajOpen" data-what="clips">📂</button></div></div>' +
      '<div class="flab">Tu gamertag (de Mirvo)</div><div class="fval">' + esc(m.gamertag || "—") + "</div>");
  }

  // Which AI will be used, from the switches and the keys at hand.
  function aiStatus() {
    const line = $("#aiStatus");
    const gSw = $("#s_ia_usar_gemini");
    const cSw = $("#s_ia_usar_cloudflare");
    if (!line || !gSw || !cSw) return;
    const ia = AJ.ia || {};
    const keyField = $("#s_ia_clave_gemini");
    const gKey = !!ia.tiene_clave || !!(keyField && keyField.value);
    const account = ($("#s_ia_cloudflare_cuenta") || {}).value || "";
    const token = ($("#s_ia_cloudflare_token") || {}).value || "";
    const cReady = account.trim() !== "" && (!!ia.tiene_secreto || token.trim() !== "");
    const both = gSw.checked && cSw.checked;
    for (const id of ["#lbl_s_ia_primero", "#fv_s_ia_primero"]) {
      const el = $(id);
      if (el) (el.closest(".flab") || el).classList.toggle("hide", !both);
    }
    const G = gSw.checked && gKey;
    const C = cSw.checked && cReady;
    let text;
    if (G && C) {
      text = ($("#s_ia_primero") || {}).value === "cloudflare"
        ? "Se usa Cloudflare; si no puede (sin límite, error), Gemini."
        : "Se usa Gemini; si está saturado o sin límite, Cloudflare sin esperar.";
    } else if (G) {
      text = "Solo Gemini." + (cSw.checked ? " (Cloudflare está activado pero falta su ID de cuenta y token, abajo.)" : "");
    } else if (C) {
      text = "Solo Cloudflare." + (gSw.checked ? " (Gemini está activado pero falta su clave, abajo.)" : "");
    } else {
      text = "Ninguna IA lista: activa una y pon su clave abajo.";
    }
    line.textContent = "Ahora: " + text + " Guarda con 💾 Guardar ajustes.";
    line.classList.toggle("none", !G && !C);
  }

  // ---- the stored settings and this window's changes ----------------------------

  // Pending fields whose key another window stored anew since this one
  // started from it: offered as a choice, never saved over unseen.
  function ajConflictsFrom(view) {
    for (const id of AJDIRTY) {
      const from = AJFROM.get(id);
      const now = stampOf(view, id);
      if (from && now && from !== now) AJCONFLICT.add(id);
    }
  }

  // A newer stored version (another window saved): the fields with nothing
  // pending show it at once, in place; a pending field whose own key changed
  // asks which value stays. The window says that it changed.
  function ajTakeStored(view, own) {
    ajConflictsFrom(view);
    let changed = false;
    for (const row of FIELDS) {
      if (!row.key) continue;
      const id = fieldId(row);
      const el = document.getElementById(id);
      if (!el) continue;
      const shown = storedShown(row, view);
      if (SECRET_KINDS.includes(row.kind)) {
        const ph = secretHint(row, view);
        if (el.placeholder !== ph) { el.placeholder = ph; changed = true; }
      }
      if (AJBASE.get(id) !== shown && !AJDIRTY.has(id) && !(own && own.has(id))) changed = true;
      AJBASE.set(id, shown);
      if (AJDIRTY.has(id)) {
        if (ajValue(el) === shown) ajForget(id);
        continue;
      }
      if (ajValue(el) === shown) continue;
      if (el.type === "checkbox") el.checked = shown === "true";
      else el.value = shown;
    }
    AJ = view;
    const aviso = $("#ajAviso");
    if (aviso) { aviso.textContent = AJ.aviso || ""; aviso.classList.toggle("hide", !AJ.aviso); }
    aiStatus();
    rifeLine();
    ajMarkDirty(false);
    ajMarks();
    if (changed) ajNoticeElsewhere(true);
  }

  function ajNoticeElsewhere(on) {
    const line = $("#ajElsewhere");
    if (!line) return;
    line.textContent = on ? "↻ Se cambió en otra ventana: ya ves los ajustes guardados" : "";
    line.classList.toggle("hide", !on);
  }

  // At each job poll while the tab shows: the stored settings' stamp. Not
  // while a save of this window is out: its answer brings them.
  let AJWATCHING = false;
  let AJSAVES = 0;
  async function ajWatch() {
    if (CUR_TAB !== "ajustes" || !$("#f-video") || !AJ.sello || AJWATCHING || AJSAVES || LINK.down) return;
    AJWATCHING = true;
    const sends = AJSENT;
    try {
      const view = await get("/api/ajustes");
      if (!view || typeof view.sello !== "string" || view.sello === AJ.sello) return;
      if (sends !== AJSENT || AJSAVES || CUR_TAB !== "ajustes" || !$("#f-video")) return;
      ajTakeStored(view);
    } catch (e) {
      // The program did not answer: the next poll looks again.
    } finally {
      AJWATCHING = false;
    }
  }

  // The marks on the fields: a pending one whose stored value changed
  // elsewhere, and one refused by the last save, each with its line.
  function ajMarks() {
    for (const el of ajFields()) {
      const bad = AJREFUSED.has(el.id) || (AJCONFLICT.has(el.id) && AJDIRTY.has(el.id));
      if (bad) el.setAttribute("aria-invalid", "true"); else el.removeAttribute("aria-invalid");
      const cell = el.closest(".fval");
      if (cell) cell.classList.toggle("ajbad", bad);
    }
    ajConflictDraw();
  }

  function ajConflictDraw() {
    const box = $("#ajConflict");
    if (!box) return;
    const ids = [...AJCONFLICT].filter(id => AJDIRTY.has(id) && document.getElementById(id));
    const rows = ids.map(id => {
      const row = rowById(id);
      const secret = SECRET_KINDS.includes(row.kind);
      return '<div class="conflictrow" tabindex="-1" role="group" data-id="' + esc(id) + '"><div class="grow"><b>«' + esc(row.label) +
        "» se cambió en otra ventana mientras lo editabas.</b> <span>" +
        (secret ? "Ya hay otro guardado." : "Quedó " + esc(storedWords(row, AJ)) + ".") + " ¿Cuál conservas?</span></div>" +
        '<button class="btn sm pri" data-action="ajKeepMine">Conservar el mío</button>' +
        '<button class="btn sm" data-action="ajKeepStored">Quedarme con el guardado</button></div>';
    });
    box.classList.toggle("hide", !rows.length);
    keepFocus(box, () => patchHtml(box, rows.join("")));
  }

  // Mine: saved over the stored value the user has now seen. The stored
  // one: the change goes and the field shows it. The focus stays in the
  // question's place: the next question, else the field's label.
  function ajChoose(el, mine) {
    const id = el.closest(".conflictrow").dataset.id;
    const box = $("#ajConflict");
    const hadFocus = box.contains(document.activeElement);
    AJCONFLICT.delete(id);
    const field = document.getElementById(id);
    let done = null;
    if (mine) {
      AJFROM.set(id, stampOf(AJ, id));
      done = saveSettings([id]);
    } else if (field) {
      if (field.type === "checkbox") field.checked = AJBASE.get(id) === "true";
      else field.value = AJBASE.get(id) || "";
      ajForget(id);
      ajMarkDirty(false);
      aiStatus();
      rifeLine();
    }
    ajMarks();
    if (hadFocus) {
      const next = $("#ajConflict .conflictrow");
      const label = document.getElementById("lbl_" + id);
      if (next) next.focus();
      else if (label) { label.tabIndex = -1; label.focus(); }
      else focusRest(field, true);
    }
    return done;
  }

  // A refused save: its whole message stays over the save bar, and the
  // fields it names are marked, until they change or are saved again. The
  // fields come from the answer's "campos" ("section.key") when it has them,
  // else from the labels (or keys) that the message names.
  function ajRefused(msg, ids) {
    AJREFUSED.clear();
    for (const id of ids) AJREFUSED.add(id);
    const box = $("#ajError");
    if (box) { box.textContent = msg; box.classList.toggle("hide", !msg); }
    ajMarks();
  }

  function ajUnrefuse(id) {
    if (!AJREFUSED.delete(id)) return;
    if (!AJREFUSED.size) ajRefused("", []);
    else ajMarks();
  }

  function refusedIds(r, sentIds) {
    if (Array.isArray(r.campos)) {
      return r.campos.map(name => "s_" + String(name).replace(".", "_")).filter(id => sentIds.includes(id));
    }
    const msg = String(r.msg || "");
    const named = text => {
      const at = msg.indexOf(text);
      if (at < 0) return false;
      const before = msg.charAt(at - 1), after = msg.charAt(at + text.length);
      return !/[\p{L}\p{N}_]/u.test(before) && !/[\p{L}\p{N}_]/u.test(after);
    };
    return sentIds.filter(id => { const row = rowById(id); return row && (named(row.label) || named(row.key)); });
  }

  // Sends the pending changes (of `only`, when given; never one waiting for
  // the user's choice), each with the stamp of the stored value it was made
  // from. The answer brings the stored settings: what was stored stops being
  // pending, unless it was changed again meanwhile; a key another window
  // changed is offered as a choice; a refused one stays, marked.
  let AJSENT = 0;
  async function saveSettings(only) {
    const asked = (Array.isArray(only) ? only : [...AJDIRTY]).filter(id => AJDIRTY.has(id));
    const ids = asked.filter(id => !AJCONFLICT.has(id));
    // Changes this save leaves alone: another window stored their keys anew,
    // and the user has not said yet which value stays.
    const open = asked.filter(id => AJCONFLICT.has(id));
    const body = {}, from = {}, sent = {};
    for (const id of ids) {
      const row = rowById(id);
      const el = document.getElementById(id);
      if (!row || !el) continue;
      let value;
      if (row.kind === "switch") value = el.checked ? "si" : "no";
      else {
        value = el.value.trim();
        if (SECRET_KINDS.includes(row.kind) && value === "") continue;
      }
      (body[row.section] = body[row.section] || {})[row.key] = value;
      const stamp = AJFROM.get(id);
      if (stamp) (from[row.section] = from[row.section] || {})[row.key] = stamp;
      sent[id] = ajValue(el);
    }
    if (Object.keys(from).length) body.desde = from;
    ajNoticeElsewhere(false);
    AJSENT++;
    AJSAVES++;
    let r;
    try {
      r = await post("/api/ajustes", body);
    } finally {
      AJSAVES--;
    }
    const sentIds = Object.keys(sent);
    const asIds = list => Array.isArray(list) ? list.map(name => "s_" + String(name).replace(".", "_")) : [];
    const stale = asIds(r.conflicto).filter(id => sentIds.includes(id));
    const refused = r.ok === false ? refusedIds(r, sentIds.filter(id => !stale.includes(id))) : [];
    // A refusal that names no field (the file could not be written) stored
    // nothing that can be told apart: every change stays pending.
    const storedSome = r.ok !== false || stale.length > 0 || refused.length > 0;
    const stored = r.ajustes && r.ajustes.sellos ? r.ajustes : null;
    for (const id of sentIds) {
      if (stale.includes(id)) { AJCONFLICT.add(id); continue; }
      if (!storedSome || refused.includes(id)) continue;
      // Stored: no longer pending, unless typed on meanwhile, and then
      // pending over what this window has just stored.
      const el = document.getElementById(id);
      if (!el || ajValue(el) === sent[id]) ajForget(id);
      else if (stored) AJFROM.set(id, stampOf(stored, id));
    }
    // What another window stored meanwhile shows at once, and is told.
    if (stored) ajTakeStored(stored, new Set(sentIds));
    if (r.ok === false && (refused.length || !stale.length)) ajRefused(String(r.msg || ""), refused);
    else if (open.length || stale.length) {
      ajRefused("", []);
      toast(heldText(sentIds.filter(id => !stale.includes(id)), open.concat(stale)), true);
    } else { ajRefused("", []); toastReply(r); }
    ajMarkDirty(false);
    await loadState();
    await loadSettings();
    await CLIPS.load(true);
    if (CLIPS.current()) CLIPS.open(CLIPS.current());
    return r;
  }

  // What a save stored and what it left waiting for the user's choice,
  // each field by its label.
  function heldText(stored, held) {
    const names = ids => {
      const list = ids.map(id => "«" + ((rowById(id) || {}).label || id) + "»");
      return list.length > 1 ? list.slice(0, -1).join(", ") + " y " + list[list.length - 1] : list[0];
    };
    const verb = (ids, one, many) => (ids.length > 1 ? many : one) + " " + names(ids);
    return (stored.length ? verb(stored, "Se guardó", "Se guardaron") + ". " : "") +
      verb(held, "No se guardó", "No se guardaron") + ": otra ventana " + (held.length > 1 ? "los cambió mientras los" : "lo cambió mientras lo") +
      " editabas; elige arriba cuál conservas.";
  }

  async function testKey() {
    toast("Probando…");
    const field = $("#s_ia_clave_gemini");
    const r = await post("/api/probar_ia", { clave: field ? field.value.trim() : "" });
    toastReply(r);
  }

  async function testCf() {
    toast("Probando Cloudflare…");
    const r = await post("/api/probar_cloudflare", {
      cuenta: (($("#s_ia_cloudflare_cuenta") || {}).value || "").trim(),
      token: (($("#s_ia_cloudflare_token") || {}).value || "").trim(),
    });
    toastReply(r);
  }

  // ---- network cards --------------------------------------------------------------

  // Draws the network cards from `redes`, the answer of GET "/api/redes".
  function renderRedes(redes) {
    REDES = redes;
    const box = $("#redes");
    if (!box) return;
    box.innerHTML = ["youtube", "tiktok"].map(net => {
      const st = REDES[net] || {};
      const name = NET_NAME[net];
      let pill;
      if (st.conectada) pill = '<span class="pill ok">Conectado' + (st.cuenta ? " · " + esc(st.cuenta) : "") + "</span>";
      else if (st.configurada) pill = '<span class="pill warn">Falta conectar</span>';
      else pill = '<span class="pill">Sin configurar</span>';
      const connectCls = st.configurada && !st.conectada ? "btn pri" : "btn";
      const connectText = st.conectada ? "Volver a conectar" : "🔗 Conectar " + name;
      return '<div class="red" id="red-' + net + '"><div class="red-h"><b>' + NET_ICON[net] + " " + name + "</b>" + pill +
        '<div class="grow"></div>' +
        (st.conectada ? '<button class="btn" data-action="redOff" data-net="' + net + '">Desconectar</button>' : "") +
        '<button class="' + connectCls + '" data-action="redOn" data-net="' + net + '">' + connectText + "</button></div>" +
        '<p class="note">' + NET_TEXT[net][0] + '</p><p class="muted small">' + NET_TEXT[net][1] + "</p>" +
        (st.error && !st.conectada ? '<div class="errline">✖ ' + esc(st.error) + "</div>" : "") +
        "<details" + (st.configurada ? "" : " open") + "><summary>Cómo crear tu app de " + name + " (una sola vez, gratis)</summary><ol>" +
        GUIA[net].map(step => "<li>" + step + "</li>").join("") + "</ol></details>" +
        '<div class="form" id="f-' + net + '"></div></div>';
    }).join("") +
      '<p class="dim small">Twitch y Kick no tienen una forma oficial de subir videos desde otra app: súbelos en su página con el botón «Abrir … para subir». ' +
      "Tus permisos se guardan cifrados en esta PC (solo tu usuario de Windows los puede leer).</p>";
  }

  let redPollT = {};

  async function redConectar(net) {
    // What was typed in the network's fields is stored first, as a save
    // stores it: each with the stored value it was typed over.
    const typed = {}, from = {}, ids = [];
    for (const row of FIELDS.filter(r => r.form === "f-" + net)) {
      const id = fieldId(row);
      const el = document.getElementById(id);
      const value = el ? el.value.trim() : "";
      if (!value || !AJDIRTY.has(id)) continue;
      (typed[row.section] = typed[row.section] || {})[row.key] = value;
      if (AJFROM.get(id)) (from[row.section] = from[row.section] || {})[row.key] = AJFROM.get(id);
      ids.push(id);
    }
    if (ids.some(id => AJCONFLICT.has(id))) { ajConflictDraw(); return; }
    if (ids.length) {
      if (Object.keys(from).length) typed.desde = from;
      const saved = await post("/api/ajustes", typed);
      if (Array.isArray(saved.conflicto)) {
        for (const name of saved.conflicto) AJCONFLICT.add("s_" + String(name).replace(".", "_"));
        ajMarks();
      }
      if (saved.ok === false) { toastReply(saved); return; }
    }
    // The network's fields are stored now; other typed values still wait.
    for (const id of ids) ajForget(id);
    ajMarkDirty(false);
    const r = await post("/api/redes/conectar", { red: net });
    toastReply(r);
    if (!r.ok) return;
    // The authorisation ends in the browser at the program's redirect; ask
    // every 2 s until this network is connected or fails, at most 91 times.
    clearTimeout(redPollT[net]);
    let polls = 0;
    const tick = async () => {
      polls++;
      const st = (await get("/api/redes"))[net] || {};
      if (st.conectada || st.error || polls > 90) {
        delete redPollT[net];
        await loadSettings();
        if (st.conectada) toast("¡" + NET_NAME[net] + " conectado!");
        return;
      }
      redPollT[net] = setTimeout(tick, 2000);
    };
    redPollT[net] = setTimeout(tick, 2000);
  }

  async function redDesconectar(net) {
    if (!await ask("¿Desconectar? Tendrás que volver a dar permiso para publicar.", "Desconectar")) return;
    const r = await post("/api/redes/desconectar", { red: net });
    toastReply(r);
    await loadSettings();
  }

  // ---- publish dialog -------------------------------------------------------------

  let PUB = null;
  let AJLOADING = null;  // the last drawing of the tab from the stored settings

  // The two publish buttons of a finished video, inside the element that holds
  // its path (VIDEO_ACTIONS).
  function publishButtons() {
    return '<button class="btn sm" data-action="publish" data-net="youtube">▶️ YouTube</button>' +
      '<button class="btn sm" data-action="publish" data-net="tiktok">🎵 TikTok</button>';
  }

  async function openPublish(net, path) {
    const st = (await get("/api/redes"))[net] || {};
    const name = NET_NAME[net];
    if (!st.conectada) {
      toast("Primero conecta " + name + " en Ajustes → Redes");
      if (!gotoTab("ajustes")) return;
      try { await AJLOADING; } catch (e) { return; }
      // The pressed button went with its tab: the focus goes to what it asks
      // for, the network's «Conectar».
      const now = document.activeElement;
      const connect = document.querySelector('#redes [data-action=redOn][data-net="' + net + '"]');
      // (The content, where the focus rested when the tab changed, counts as nowhere.)
      if (connect && (!now || now === document.body || !canFocus(now) || (now.tabIndex < 0 && now.contains(connect)))) connect.focus({ preventScroll: true });
      const c = $("#redesCard");
      if (c) c.scrollIntoView({ behavior: "smooth" });
      return;
    }
    const texts = await get("/api/publicar/textos?red=" + net + "&f=" + encodeURIComponent(path));
    const titulo = texts.titulo || "";
    const descripcion = texts.descripcion || "";
    const vertical = String(path).includes("_vertical");
    PUB = { red: net, archivo: path };
    let html = '<h2>' + (net === "youtube" ? "▶️ Subir a YouTube" : "🎵 Mandar a TikTok (borrador)") + "</h2>" +
      '<div class="dim small mono pubpath">' + esc(path) + "</div>";
    if (net === "youtube") {
      html += '<label class="pl" for="pubTitle">Título (máx. 100)</label><input id="pubTitle" maxlength="100" value="' + esc(titulo.slice(0, 100)) + '">' +
        '<label class="pl" for="pubDesc">Descripción y hashtags</label><textarea id="pubDesc" rows="7">' + esc(descripcion) + "</textarea>" +
        '<label class="pl" for="pubVis">Visibilidad</label><select id="pubVis"><option value="public" selected>Público</option>' +
        '<option value="unlisted">No listado</option><option value="private">Privado</option></select>' +
        '<p class="muted small">Si tu proyecto de Google aún no está auditado, YouTube lo dejará en privado aunque elijas Público. ' +
        "Al terminar te llevo a YouTube Studio para cambiarlo." + (vertical ? " Es vertical: YouTube lo tomará como Short." : "") + "</p>";
    } else {
      html += '<p class="muted small">TikTok no deja poner el texto desde otra app en este modo: copia la descripción y pégala en TikTok al publicar el borrador.</p>' +
        '<textarea id="pubDesc" rows="8">' + esc((titulo + "\n\n" + descripcion).trim()) + "</textarea>" +
        '<div class="btns"><button class="btn sm" data-action="pubCopy">Copiar texto</button></div>' +
        (vertical ? "" : '<p class="warnline">⚠ Este video es horizontal: en TikTok se verá mejor el vertical.</p>');
    }
    html += '<div class="btns end"><button class="btn" data-action="pubClose">Cancelar</button>' +
      '<button class="btn pri" data-action="pubSend">' + (net === "youtube" ? "🚀 Subir a YouTube" : "📲 Mandar a mi TikTok") + "</button></div>";
    $("#pubdlg").className = "dlg pubbox";
    $("#pubdlg").innerHTML = html;
    $("#pubmodal").classList.add("on");
  }

  function closePublish() { $("#pubmodal").classList.remove("on"); }

  async function doPublish(net, path) {
    const title = $("#pubTitle");
    const vis = $("#pubVis");
    const r = await post("/api/publicar", {
      red: net,
      archivo: path,
      titulo: title ? title.value : "",
      descripcion: ($("#pubDesc") || {}).value || "",
      privacidad: vis ? vis.value : "public",
    });
    closePublish();
    if (r.ok) toast("Subiendo… mira el avance abajo a la derecha"); else toastReply(r);
    TRABAJOS.poll();
  }

  // ---- actions of the tab's controls and of the publish dialog ----------------

  const AJ_ACTIONS = {
    // clicks
    ajUrl: el => openUrl(el.dataset.url),
    ajOpen: el => openWhat(el.dataset.what),
    ajSave: busyAction(() => saveSettings()),
    ajUpdates: () => gotoTab("ayuda"),
    ajDiscard: () => ajDiscard(),
    ajKeepMine: el => ajChoose(el, true),
    ajKeepStored: el => ajChoose(el, false),
    ajTestKey: busyAction(() => testKey()),
    ajTestCf: busyAction(() => testCf()),
    ajShow: el => toggleShown(el.dataset.for),
    ajRifeGet: busyAction(() => dlRife()),
    ajFfmpeg: busyAction(() => dlFfmpeg()),
    redOn: busyAction(el => redConectar(el.dataset.net)),
    redOff: el => redDesconectar(el.dataset.net),
    // changes and typing
    ajAi: () => aiStatus(),
    ajRife: () => rifeLine(),
  };

  const PUB_ACTIONS = {
    pubCopy: () => copyText($("#pubDesc").value),
    pubClose: () => closePublish(),
    pubSend: busyAction(() => doPublish(PUB.red, PUB.archivo)),
  };

  bindActions($("#tab-ajustes"), AJ_ACTIONS);
  bindActions($("#pubmodal"), PUB_ACTIONS);

  return {
    load: () => { ajNoticeElsewhere(false); return (AJLOADING = loadSettings()); },
    watch: ajWatch,
    leave: ajLeave,
    dirty: ajDirty,
    stash: ajStash,
    unstash: ajUnstash,
    publishButtons, openPublish, closePublish,
    // The timer of a network's next connection poll, or null (the page
    // tests move the clock by it).
    pollTimer: net => redPollT[net] ?? null,
  };
})();
