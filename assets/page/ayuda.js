// The help tab (the manual in two languages), the update bar, the side-bar
// update button, the news, the install question, the restart overlay, the
// donation picker and the uninstaller. One object, AYUDA, owns the tab's
// names; the rest of the page reaches only what it returns.
const AYUDA = (() => {
  let MAN = null;
  let MANLANG = "es";
  let manFor = "";       // the language of the manual shown
  let manLoading = "";   // the language being asked for
  let updT = null;
  let updArmed = false;  // an install was accepted or seen: losing the program means it restarts

  const UPD_BUSY = ["downloading", "verifying", "waiting", "installing"];
  const SUITE_HOST = "fendrel.app";
  const ASSISTANT_URL = "https://fendrel.app/asistente";
  const CONTACT = "soporte@fendrel.app";
  const DONATE_CARD = "https://fendrel.app/donar";
  const DONATE_PAYPAL = "https://fendrel.app/donar/paypal";
  const CARD_SERVICE = "Stripe";

  const HELP_TEXT = {
    es: {
      askH: "¿Tienes más dudas?",
      askP: "Pregúntale al asistente de inteligencia artificial de Tolvana: conoce el manual y las apps de la Suite Kalto, y te contesta al momento.",
      askB: "PREGUNTAR AL ASISTENTE", askT: "Se abre en tu navegador",
      coffee: "INVÍTAME UN CAFÉ",
      pickH: "☕ ¿Cómo quieres apoyar?",
      pickP: "Cualquier monto ayuda. Gracias por apoyar la suite Kalto 🧡",
      pickCard: "💳 Con tarjeta", pickX: "Cancelar",
    },
    en: {
      askH: "Got more questions?",
      askP: "Ask Tolvana's artificial intelligence assistant: it knows the manual and the Kalto Suite apps, and answers right away.",
      askB: "ASK THE ASSISTANT", askT: "Opens in your browser",
      coffee: "BUY ME A COFFEE",
      pickH: "☕ How would you like to support?",
      pickP: "Any amount helps. Thanks for supporting the Kalto suite 🧡",
      pickCard: "💳 By card", pickX: "Cancel",
    },
  };

  function helpSkeleton() {
    if ($("#manDoc")) return;
    $("#tab-ayuda").innerHTML =
      '<div class="card manhead"><img src="/img/emblema-512.png" width="120" alt="">' +
      '<div class="grow"><h2 id="manTitle">Manual de usuario</h2><div id="manVer" class="muted"></div>' +
      '<div class="chips langs"><button id="manEs" class="chip on" data-action="manLang" data-lang="es">Español</button>' +
      '<button id="manEn" class="chip" data-action="manLang" data-lang="en">English</button></div>' +
      '<div class="btns"><button class="btn" title="Abre el manual listo para imprimir o «Guardar como PDF»" data-action="manPrint">🖨 Versión imprimible / PDF</button>' +
      '<button class="btn" data-action="helpOpen" data-what="sitio">🌐 ' + esc(SUITE_HOST) + "</button>" +
      '<button class="btn" data-action="helpOpen" data-what="log">📄 Registro</button>' +
      '<button class="btn red" title="Quita Tolvana de tu PC (te pregunta antes de borrar nada)" data-action="uninstall">🗑 Desinstalar</button></div></div>' +
      '<div class="sign"><img src="/img/firma.png" width="220" alt=""><div id="manBy" class="muted">App creada por Quimbo · Powered by Fendrel</div>' +
      '<a role="link" tabindex="0" data-action="helpMail">' + esc(CONTACT) + "</a></div></div>" +
      '<div class="card box" id="mUpd"></div>' +
      '<div class="card box" id="mAsk"><div class="boxico">💬</div><div class="grow"><h3 id="askH"></h3><p id="askP"></p></div>' +
      '<button id="askB" class="btn pri" data-action="helpAsk"></button></div>' +
      '<div class="card box lic" id="licEs"><div class="boxico">📜</div><div class="grow"><h3>Licencia</h3>' +
      "<p>Tolvana es gratis para uso personal. Puedes imprimir y compartir este manual tal como está; " +
      "no se permite venderlo ni repartir versiones modificadas de la app.</p></div></div>" +
      '<div class="card box lic hide" id="licEn"><div class="boxico">📜</div><div class="grow"><h3>License</h3>' +
      "<p>Tolvana is free for personal use. You may print and share this manual as it is; " +
      "selling it or handing out modified versions of the app is not allowed.</p></div></div>" +
      '<div class="card box" id="mDon"><div class="boxico">☕</div><div class="grow"><h3>¿Te gustó Tolvana?</h3>' +
      "<p>Hice Tolvana en mi tiempo libre para que cualquiera pueda presumir sus mejores jugadas de Warzone en TikTok, YouTube, Twitch y Kick " +
      "sin pagar editores. Es gratis para uso personal y así se va a quedar. Cualquier donación me ayuda a seguir mejorándola. " +
      "¡Gracias por jugar con la suite!</p></div>" +
      '<div class="btns"><button class="btn pri" data-action="donate">☕ INVÍTAME UN CAFÉ</button>' +
      '<button class="btn paypal" data-action="donateTo" data-kind="paypal">PayPal</button></div></div>' +
      '<div class="manual"><nav class="mantoc"><h3 id="manTocT">Contenido</h3><ul id="manToc"></ul></nav>' +
      '<article id="manDoc" class="card mandoc">Cargando…</article></div>';
    $("#manToc").addEventListener("click", manLinkClick);
    $("#manDoc").addEventListener("click", manLinkClick);
  }

  // Links of the manual: "#" scrolls, the payment service's page donates
  // through it, anything else is opened by the program (https and mailto only).
  function manLinkClick(e) {
    const a = e.target.closest("a");
    if (!a) return;
    const href = a.getAttribute("href") || "";
    if (!href) return;
    e.preventDefault();
    if (href.startsWith("#")) {
      // The chapter takes the focus too, so that Tab and the screen reader
      // go on from there and not from the contents.
      const target = document.getElementById(decodeURIComponent(href.slice(1)));
      if (target) {
        target.scrollIntoView({ behavior: "smooth" });
        if (!target.hasAttribute("tabindex")) target.setAttribute("tabindex", "-1");
        target.focus({ preventScroll: true });
      }
    } else if (href.startsWith(DONATE_PAYPAL)) {
      donateTo("paypal");
    } else {
      openUrl(href);
    }
  }

  async function loadManual(lang) {
    helpSkeleton();
    if (lang) MANLANG = lang;
    else if ((MAN && manFor === MANLANG) || manLoading === MANLANG) return;
    const L = HELP_TEXT[MANLANG] || HELP_TEXT.es;
    $("#manEs").classList.toggle("on", MANLANG === "es");
    $("#manEn").classList.toggle("on", MANLANG === "en");
    $("#licEs").classList.toggle("hide", MANLANG === "en");
    $("#licEn").classList.toggle("hide", MANLANG !== "en");
    $("#askH").textContent = L.askH;
    $("#askP").textContent = L.askP;
    $("#askB").textContent = L.askB;
    $("#askB").title = L.askT;
    const asked = MANLANG;
    manLoading = asked;
    let r;
    try { r = await get("/api/manual?lang=" + asked); }
    catch (e) { r = { ok: false, msg: "No se pudo cargar el manual." }; }
    if (manLoading === asked) manLoading = "";
    if (asked !== MANLANG) return;  // another language was chosen meanwhile
    if (!r || r.ok === false) {
      $("#manDoc").textContent = (r && r.msg) || "No se pudo cargar el manual.";
      return;
    }
    MAN = r;
    manFor = asked;
    const txt = r.txt || {};
    $("#manTitle").textContent = txt.title || "";
    $("#manVer").textContent = (txt.ver || "") + " " + (r.version || "");
    $("#manTocT").textContent = txt.toc || "";
    $("#manBy").textContent = (txt.by || "") + " " + (r.author || "");
    $("#manToc").innerHTML = (r.toc || []).map(ch =>
      '<li><a href="#' + esc(ch.id) + '">' + esc(ch.title) + "</a>" +
      ((ch.sub || []).length ? "<ul>" + ch.sub.map(s => '<li><a href="#' + esc(s.id) + '">' + esc(s.title) + "</a></li>").join("") + "</ul>" : "") +
      "</li>").join("");
    $("#manDoc").innerHTML = (r.html || "") +
      '<div class="manend"><img src="/img/firma.png" width="220" alt="' + esc(r.author) + '">' +
      "<p>" + esc((txt.by || "") + " " + (r.author || "") + " · " + (r.contact || "")) + "</p>" +
      '<button class="btn pri" data-action="donate">☕ ' + esc(L.coffee) + "</button></div>";
  }

  function printManual() {
    window.open("/manual/imprimir?lang=" + MANLANG, "_blank");
  }

  // The news' Markdown: bold between double asterisks, "- " bullets.
  function mdLite(text) {
    return esc(text).replace(/\*\*([^\n]*?)\*\*/g, "<b>$1</b>").split("\n").map(line => {
      const t = line.trim();
      return t.startsWith("- ") ? "• " + t.slice(2) : line;
    }).join("<br>");
  }

  function updBusy(st) { return !!st && (st.phase === "checking" || UPD_BUSY.includes(st.phase)); }
  function updNew(st) { return !!st && !!st.available && !!st.latest; }

  function renderUpdBar(st) {
    const bar = $("#updBar");
    if (!bar) return;
    let html = "";
    const r = st && st.result;
    if (!st) html = "";
    else if (r && r.version) {
      html = r.ok
        ? "<span>✔ Tolvana se actualizó a la v<b>" + esc(r.version) + "</b>. Tus ajustes, tus cuentas de redes y ffmpeg se conservaron.</span>"
        : "<span>✖ <b>La actualización no se pudo instalar</b>: se regresó todo como estaba. " + esc(r.error) + "</span>";
      html += '<button class="btn white" data-action="updAct" data-what="seen">OK</button>';
    } else if (UPD_BUSY.includes(st.phase)) {
      const pct = Math.max(0, Math.min(100, Number(st.pct) || 0));
      html = "<span>🔄 <b>Actualizando Tolvana:</b> " + esc(st.msg) + '</span><div class="bar updprog"><i style="width:' + pct + '%"></i></div>';
    } else if (updNew(st) && String(st.dismissed) !== String(st.latest.version)) {
      html = "<span>🔄 Tolvana v<b>" + esc(st.latest.version) + "</b> está disponible (tienes la v" + esc(st.current) + ").</span>" +
        '<button class="btn" data-action="news">Ver novedades</button>' +
        (st.can_install
          ? '<button class="btn white" data-action="update" data-modo="">Actualizar ahora</button>'
          : '<button class="btn white" data-action="updSite">Descargar del sitio</button>') +
        '<button class="btn ghost" data-action="updAct" data-what="dismiss">Más tarde</button>';
    }
    keepFocus(bar, () => patchHtml(bar, html ? '<div class="updin">' + html + "</div>" : ""));
    bar.classList.toggle("hide", !html);
  }

  function renderSideUpd(st) {
    if (!st) return;
    const busy = updBusy(st);
    const isNew = updNew(st);
    $("#sideUpd").classList.toggle("new", isNew);
    $("#sideUpdIco").classList.toggle("spin", busy);
    $("#sideUpdTxt").textContent = isNew ? "v" + st.latest.version + " lista · Actualizar"
      : busy ? "Buscando actualización…"
      : st.phase === "uptodate" ? "Al día · Buscar actualización" : "Buscar actualización";
    $("#sideUpdIco").textContent = isNew ? "⬇" : st.phase === "uptodate" ? "✓" : "↻";
  }

  function sideUpdClick() {
    const st = S.actualizacion;
    if (updNew(st)) {
      if (st.can_install) doUpdate(""); else showNews();
      return;
    }
    $("#sideUpdIco").classList.add("spin");
    $("#sideUpdTxt").textContent = "Buscando actualización…";
    updAct("check");
  }

  // The update box of the help tab.
  function renderUpd(st) {
    renderSideUpd(st);
    const box = $("#mUpd");
    if (!st || !box) return;
    const busy = updBusy(st);
    const isNew = updNew(st);
    const when = st.last_check ? new Date(Number(st.last_check) * 1000).toLocaleString("es-MX") : "nunca";
    let line = "Versión instalada: <b>v" + esc(st.current) + "</b>";
    if (isNew) line += ' · Hay una versión nueva: <b class="green">v' + esc(st.latest.version) + "</b>";
    else if (st.msg) line += " · " + esc(st.msg);
    if (busy && Number(st.pct)) line += " · " + esc(st.pct) + "%";
    line += " · Última revisión: " + esc(when);
    let buttons = "";
    if (isNew && st.can_install && !busy) {
      buttons += '<button class="btn" data-action="news">Novedades</button>' +
        '<button class="btn pri" data-action="update" data-modo="">⬇ ACTUALIZAR AHORA</button>';
    }
    buttons += '<button class="btn' + (isNew ? "" : " pri") + '" id="updCheck" data-action="updAct" data-what="check"' + (busy ? ' aria-disabled="true"' : "") + ">" +
      (st.phase === "checking" ? "BUSCANDO…" : "BUSCAR ACTUALIZACIONES") + "</button>";
    // «BUSCAR ACTUALIZACIONES» pressed turns busy and keeps the focus.
    keepFocus(box, () => {
      patchHtml(box, '<div class="boxico">⟳</div><div class="grow"><h3>Actualizaciones</h3><p>' + line + "</p>" +
        '<label class="chk"><input type="checkbox" id="updAuto"' + (st.auto ? " checked" : "") +
        ' data-change="updAuto"> Buscar actualizaciones al abrir la app (una vez al día)</label></div>' +
        '<div class="btns">' + buttons + "</div>");
    });
  }

  async function updAct(action, extra) {
    const r = await post("/api/update", Object.assign({ action: action }, extra || {}));
    if (!r || r.ok === false) {
      toastReply(r);
      // A refused change still answers the stored state: the box shows it
      // (the switch as stored, not as clicked) with why it failed.
      if (r && typeof r.current === "string") {
        S.actualizacion = r;
        renderUpd(r);
      }
      const auto = $("#updAuto");
      const st = S.actualizacion;
      if (auto && st) auto.checked = !!st.auto;
      return;
    }
    if (action === "check") {
      toast("Buscando…");
      clearTimeout(updT);
      updT = setTimeout(updPoll, 1200);
    }
    S.actualizacion = r;
    renderUpd(r);
    loadState();
  }

  function showUpOver() {
    const over = $("#upover");
    if (over.classList.contains("on")) return;
    over.querySelector(".dlg").innerHTML = '<div class="upover"><img src="/img/emblema-512.png" width="84" alt="">' +
      "<h2>Actualizando Tolvana…</h2><p>Se cierra y vuelve a abrirse solo en unos segundos. No cierres nada.</p></div>";
    over.classList.add("on");
  }

  // Follows the update until it settles. Losing the program after an install
  // was accepted means it is restarting: the overlay stays for good. Before
  // that, a failed or empty answer is only retried.
  async function updPoll() {
    clearTimeout(updT);
    updT = null;
    let st = null;
    try { st = await get("/api/update"); } catch (e) { st = null; }
    if (st === null || typeof st !== "object") {
      if (updArmed) showUpOver();
      updT = setTimeout(updPoll, 1500);
      return;
    }
    S.actualizacion = st;
    renderUpd(st);
    renderUpdBar(st);
    if (st.phase === "installing") { updArmed = true; showUpOver(); }
    const quiet = () => loadState().catch(() => {});
    if (updBusy(st)) {
      quiet();
      updT = setTimeout(updPoll, 1000);
    } else {
      await quiet();
      if (st.msg && st.phase !== "idle") toast(st.msg);
    }
  }

  function pubFrame(html) {
    $("#pubdlg").className = "dlg";
    $("#pubdlg").innerHTML = html;
    $("#pubmodal").classList.add("on");
  }

  async function doUpdate(mode) {
    const r = await post("/api/update", { action: "install", modo: mode || "" });
    if (r && r.ask) {
      pubFrame("<h2>🔄 Actualizar Tolvana</h2><p>" + esc(r.msg) + ". Para actualizar, Tolvana se cierra un momento.</p>" +
        '<div class="btns end"><button class="btn" data-action="updDlgClose">Ahora no</button>' +
        '<button class="btn red" data-action="updDlgInstall" data-modo="cancelar">✕ Cancelarlo y actualizar ya</button>' +
        '<button class="btn pri" data-action="updDlgInstall" data-modo="esperar">Esperar a que termine y actualizar</button></div>');
      return;
    }
    if (!r || !r.ok) { toastReply(r); return; }
    updArmed = true;
    toast(mode === "esperar" ? "Se actualizará en cuanto termine" : "Descargando la versión nueva…");
    updPoll();
  }

  function showNews() {
    const st = S.actualizacion || {};
    const changes = (st.latest && Array.isArray(st.latest.changes)) ? st.latest.changes : [];
    const items = changes.map(c => '<div class="news"><b>v' + esc(c.version) + '</b> <span class="dim small">' + esc(c.date) + "</span>" +
      "<div>" + mdLite(c.md || "") + "</div></div>").join("");
    pubFrame("<h2>Novedades</h2>" + '<div class="newslist">' + (items || '<p class="muted">Sin notas.</p>') + "</div>" +
      '<div class="btns end"><button class="btn" data-action="updDlgClose">Cerrar</button>' +
      (st.can_install ? '<button class="btn pri" data-action="updDlgInstall" data-modo="">⬇ Actualizar ahora</button>' : "") + "</div>");
  }

  // ---- donations and uninstalling ---------------------------------------------------

  function donPickSkeleton() {
    const pick = $("#donPick");
    if (pick.firstChild) return pick;
    pick.className = "donpick hide";
    pick.innerHTML = '<div class="dlg" role="dialog" aria-labelledby="dpkT"><h2 id="dpkT"></h2><p id="dpkP"></p>' +
      '<div class="btns col"><button id="dpkCard" class="btn pri" data-action="donateTo" data-kind="card"></button>' +
      '<button class="btn paypal" data-action="donateTo" data-kind="paypal">PayPal</button>' +
      '<button id="dpkX" class="btn ghost" data-action="donClose"></button></div></div>';
    pick.addEventListener("click", e => { if (e.target === pick) pick.classList.add("hide"); });
    return pick;
  }

  function donate() {
    const pick = donPickSkeleton();
    const L = HELP_TEXT[MANLANG] || HELP_TEXT.es;
    $("#dpkT").textContent = L.pickH;
    $("#dpkP").textContent = L.pickP;
    $("#dpkCard").textContent = L.pickCard + " (" + CARD_SERVICE + ")";
    $("#dpkX").textContent = L.pickX;
    pick.classList.remove("hide");
  }

  async function donateTo(kind) {
    $("#donPick").classList.add("hide");
    let ok = false;
    try { ok = !!(await post("/api/abrir", { what: kind === "paypal" ? "paypal" : "donar" })).ok; } catch (e) { ok = false; }
    if (ok) toast("Abriendo la página de donación en tu navegador… ¡Gracias por tu apoyo! 💜");
    else window.open(kind === "paypal" ? DONATE_PAYPAL : DONATE_CARD, "_blank");
  }

  async function uninstallApp() {
    if (!await ask("¿Abrir el desinstalador de Tolvana?\n\nTe va a preguntar antes de borrar nada. " +
      "Solo quita lo de Tolvana: Mirvo, sus clips y las otras apps de la suite no se tocan.", "Abrir el desinstalador")) return;
    const r = await post("/api/abrir", { what: "desinstalar" });
    toast(r.ok ? "Se abrió el desinstalador: contesta su pregunta (puede salir detrás de esta ventana)."
      : "No pude abrir el desinstalador. Usa «Desinstalar Tolvana.bat» en C:\\Tolvana.");
  }

  // ---- actions of the tab, the update bar, the news and install question, the
  // donation picker and the footer ---------------------------------------------

  const HELP_ACTIONS = {
    manLang: el => loadManual(el.dataset.lang),
    manPrint: () => printManual(),
    helpOpen: el => openWhat(el.dataset.what),
    helpMail: () => openUrl("mailto:" + CONTACT),
    helpAsk: () => openUrl(ASSISTANT_URL),
    uninstall: () => uninstallApp(),
    updAct: el => updAct(el.dataset.what),
    updAuto: el => updAct("auto", { on: el.checked }),
    updSite: () => openUrl(S.actualizacion.page),
    news: () => showNews(),
    update: el => doUpdate(el.dataset.modo),
    updDlgClose: () => AJUSTES.closePublish(),
    updDlgInstall: el => { AJUSTES.closePublish(); doUpdate(el.dataset.modo); },
    donate: () => donate(),
    donateTo: el => donateTo(el.dataset.kind),
    donClose: () => $("#donPick").classList.add("hide"),
    footUrl: el => openUrl(el.dataset.url),
  };

  for (const root of ["#tab-ayuda", "#updBar", "#pubmodal", "#donPick", ".foot"]) bindActions($(root), HELP_ACTIONS);

  return { loadManual, renderUpd, renderUpdBar, renderSideUpd, sideUpdClick, updBusy, updPoll };
})();
