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
      card("Video", "", '<div class="form" id="f-video"></div>') +
      card("IA", "Gemini / Cloudflare", '<div class="form" id="f-ia"></div>') +
      card("Música gratis", "", '<div class="form" id="f-musica"></div>') +
      '<div class="card" id="redesCard"><div class="card-h"><h2>Redes · publicación directa</h2></div><div id="redes"></div></div>' +
      card("General", "", '<div class="form" id="f-general"></div>') +
      card("ffmpeg y suite", "", '<div class="form" id="f-ffmpeg"></div>') +
      '<div class="btns savebar" id="ajSave"><button class="btn pri" id="saveSettings" data-action="ajSave">💾 Guardar ajustes</button>' +
      '<button class="btn" data-action="ajOpen" data-what="log">Registro</button>' +
      '<button class="btn" data-action="ajUpdates">Actualizaciones</button>' +
      '<span class="grow"></span><span id="ajDirtyLine" class="dirty hide">Hay cambios sin guardar</span>' +
      '<button class="btn ghost hide" id="ajDiscard" data-action="ajDiscard">Descartar cambios</button></div>';
    const mark = e => {
      const el = e.target;
      if (!el.closest(".form") || !el.id) return;
      if (ajValue(el) === AJBASE.get(el.id)) AJDIRTY.delete(el.id); else AJDIRTY.add(el.id);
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

  function ajValue(el) { return el.type === "checkbox" ? String(el.checked) : el.value; }

  function ajFields() {
    return document.querySelectorAll("#tab-ajustes .form input[id], #tab-ajustes .form select[id], #tab-ajustes .form textarea[id]");
  }

  function ajDirty() { return AJDIRTY.size > 0; }

  // Shows whether something waits to be saved; `clear` forgets the changes.
  function ajMarkDirty(clear) {
    if (clear) AJDIRTY.clear();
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

  // True when the tab may be left: nothing typed, or the user lets it go.
  function ajLeave() {
    if (!ajDirty()) return true;
    if (!confirm("Hay ajustes sin guardar.\n\n¿Salir y descartar lo que escribiste? (Cancelar para seguir editando y guardarlos)")) return false;
    ajMarkDirty(true);
    return true;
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

  // «Descartar cambios» goes with the changes: the keyboard's focus on it
  // goes to its neighbour in the bar.
  async function ajDiscard() {
    keepFocus($("#ajSave"), () => ajMarkDirty(true));
    await loadSettings();
  }

  function fieldId(row) { return "s_" + row.section + "_" + row.key; }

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
      const ia = AJ.ia || {};
      const ph = ia.tiene_clave ? "Guardada (termina en " + (ia.clave_fin || "") + ") · escribe para cambiarla" : "Pega aquí tu clave";
      field = '<div class="inline"><input type="password" autocomplete="off" id="' + id + '" placeholder="' + esc(ph) + '" data-input="ajAi">' +
        '<button class="btn" data-action="ajTestKey">Probar</button><button class="btn" data-action="ajOpen" data-what="gemini">Sacar clave</button></div>';
    } else if (row.kind === "cftoken") {
      const ph = (AJ.ia || {}).tiene_secreto ? "Guardado · escribe para cambiarlo" : "Pega aquí tu token";
      field = '<div class="inline"><input type="password" autocomplete="off" id="' + id + '" placeholder="' + esc(ph) + '" data-input="ajAi">' +
        '<button class="btn" aria-label="Mostrar u ocultar el token" title="Mostrar u ocultar el token" data-action="ajShow" data-for="' + id + '">👁</button>' +
        '<button class="btn" data-action="ajTestCf">Probar</button></div>';
    } else if (row.kind === "secret") {
      const ph = sect.tiene_secreto ? "Guardado · escribe para cambiarlo" : "Pega aquí";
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
    AJ = await get("/api/ajustes");
    AYUDA.renderUpd(S.actualizacion);
    const redes = await get("/api/redes");
    // From here to the end of the drawing nothing waits: what was typed up to
    // now is taken with the caret and put back into the new fields.
    const typed = AJSTASH || ajTyped();
    if (AJSTASH) { for (const id of Object.keys(AJSTASH)) AJDIRTY.add(id); AJSTASH = null; }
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
      if (el && ajValue(el) === AJBASE.get(id)) AJDIRTY.delete(id);
    }
    ajMarkDirty(false);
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

  // {section: {key: value}} of the rows that have a field on the page; empty
  // secrets are left out so that the stored ones stay.
  function settingsBody(rows) {
    const body = {};
    for (const row of rows) {
      if (!row.key) continue;
      const el = document.getElementById(fieldId(row));
      if (!el) continue;
      let value;
      if (row.kind === "switch") value = el.checked ? "si" : "no";
      else {
        value = el.value.trim();
        if (SECRET_KINDS.includes(row.kind) && value === "") continue;
      }
      (body[row.section] = body[row.section] || {})[row.key] = value;
    }
    return body;
  }

  async function saveSettings() {
    const sent = {};
    ajFields().forEach(el => { sent[el.id] = ajValue(el); });
    const r = await post("/api/ajustes", settingsBody(FIELDS));
    toastReply(r);
    // What was sent is stored; a field changed while the program answered
    // keeps what it shows and stays unsaved. After a refusal every change
    // stays pending, and the redraw keeps only those differing from what
    // is stored.
    if (r.ok !== false) {
      for (const id of [...AJDIRTY]) {
        const el = document.getElementById(id);
        if (!el || ajValue(el) === sent[id]) AJDIRTY.delete(id);
      }
      ajMarkDirty(false);
    }
    await loadState();
    await loadSettings();
    await CLIPS.load(true);
    if (CLIPS.current()) CLIPS.open(CLIPS.current());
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
    const typed = {};
    for (const row of FIELDS.filter(r => r.form === "f-" + net)) {
      const el = document.getElementById(fieldId(row));
      const value = el ? el.value.trim() : "";
      if (value) (typed[row.section] = typed[row.section] || {})[row.key] = value;
    }
    if (Object.keys(typed).length) {
      const saved = await post("/api/ajustes", typed);
      if (saved.ok === false) { toastReply(saved); return; }
    }
    // The network's fields are stored now; other typed values still wait.
    for (const row of FIELDS.filter(r => r.form === "f-" + net)) AJDIRTY.delete(fieldId(row));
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
    if (!confirm("¿Desconectar? Tendrás que volver a dar permiso para publicar.")) return;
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
      if (connect && (!now || now === document.body || !canFocus(now))) connect.focus({ preventScroll: true });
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
    ajSave: () => saveSettings(),
    ajUpdates: () => gotoTab("ayuda"),
    ajDiscard: () => ajDiscard(),
    ajTestKey: () => testKey(),
    ajTestCf: () => testCf(),
    ajShow: el => toggleShown(el.dataset.for),
    ajRifeGet: () => dlRife(),
    ajFfmpeg: () => dlFfmpeg(),
    redOn: el => redConectar(el.dataset.net),
    redOff: el => redDesconectar(el.dataset.net),
    // changes and typing
    ajAi: () => aiStatus(),
    ajRife: () => rifeLine(),
  };

  const PUB_ACTIONS = {
    pubCopy: () => copyText($("#pubDesc").value),
    pubClose: () => closePublish(),
    pubSend: () => doPublish(PUB.red, PUB.archivo),
  };

  bindActions($("#tab-ajustes"), AJ_ACTIONS);
  bindActions($("#pubmodal"), PUB_ACTIONS);

  return {
    load: () => (AJLOADING = loadSettings()),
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
