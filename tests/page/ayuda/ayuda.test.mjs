// The help tab, the update bar and button, the news, the install question,
// the restart overlay, the donation picker and the uninstaller question in a
// real browser against the real program. The update server is a fake on
// 127.0.0.1 serving manifests signed with a key made for this run (installs
// stop before the hand-over: dry run); the system's opener is a stand-in
// script.
import { test } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, inlineHandlers, shot, tabsStayIn, pageOf, keepToasts, VERSION, answer, until } from "../tolvana.mjs";
import { FakeHttp, FakePeer } from "../peers.mjs";

// Holds the lock file named on its command line, as a copy of the program
// busy saving would, until it is ended.
const HOLDER = "import fcntl, sys\nheld = open(sys.argv[1], 'a+')\nfcntl.flock(held, fcntl.LOCK_EX)\n" +
  "print('held', flush=True)\nsys.stdin.read()\n";

const PAYPAL = "https://fendrel.app/donar/paypal";
const CARD = "https://fendrel.app/donar";

const MANUAL_ES = `# Tolvana {{VERSION}}

Lee [la música](#musica-y-mas), [dona con PayPal](${PAYPAL}) o visita [el sitio](https://fendrel.app/ayuda).

## Primeros pasos

${"Un párrafo de relleno para que el manual sea largo. ".repeat(40)}

### Sub <b>x</b> & "más"

${"Más relleno del manual para que haya que desplazarse. ".repeat(60)}

## Música y más

Texto de la música.

${"Relleno final. ".repeat(900)}
`;
const MANUAL_EN = `# Tolvana {{VERSION}}

## First steps

English text.

## Music

Music text.
`;

// Ed25519 over canonical JSON (sorted keys, no blanks), as the suite signs.
function canonical(v) {
  if (Array.isArray(v)) return "[" + v.map(canonical).join(",") + "]";
  if (v && typeof v === "object") return "{" + Object.keys(v).sort().map(k => JSON.stringify(k) + ":" + canonical(v[k])).join(",") + "}";
  return JSON.stringify(v);
}

const MANIFEST = {
  app: "tolvana", version: "0.6.0", date: "2026-12-14", url: "http://127.0.0.1/paquete.zip", size: 1234, sha256: "ab".repeat(32),
  changes: [
    { version: "0.6.0", date: "2026-12-14", md: "- Cosas **nuevas** en <i>la</i> lista\n- Otra línea" },
    { version: "0.5.28", date: "2026-12-10", md: "Arreglos" },
    { version: VERSION, md: "Viejo" },
  ],
};

function opener(install) {
  const log = path.join(install.root, "abierto.txt");
  const fail = path.join(install.root, "abrir-falla");
  const script = path.join(install.root, "sin-programas", "xdg-open");
  fs.writeFileSync(script, "#!/bin/sh\n[ -e '" + fail + "' ] && exit 1\nprintf '%s\\n' \"$1\" >> '" + log + "'\n");
  fs.chmodSync(script, 0o755);
  return {
    list: () => { try { return fs.readFileSync(log, "utf-8").split("\n").filter(Boolean); } catch { return []; } },
    failing: on => on ? fs.writeFileSync(fail, "") : fs.rmSync(fail, { force: true }),
  };
}

async function openPage(context, install) {
  const page = await pageOf(context, install, {
    ready: "#pills .pill",
    watch: page => {
      page.posts = [];
      page.gets = [];
      page.on("request", r => {
        const p = new URL(r.url()).pathname;
        if (r.method() === "POST") page.posts.push({ path: p, body: r.postDataJSON() });
        else page.gets.push(p);
      });
    },
  });
  await keepToasts(page);
  return page;
}

const sawToast = (page, text) => page.waitForFunction(t => TOASTS.includes(t), text);
const posted = (page, p) => page.posts.filter(x => x.path === p).map(x => x.body);
const tab = (page, name) => page.locator(`.side [data-tab="${name}"]`).click();

// Waits until the element is scrolled to near the top of the window.
const scrolledTo = (page, id) => page.waitForFunction(id => {
  const r = document.getElementById(id).getBoundingClientRect();
  return r.top >= 0 && r.top < 200;
}, id);

test("help, updates and donations", async t => {
  const install = new Install({ ffmpeg: false });
  fs.mkdirSync(path.join(install.root, "manual"));
  fs.writeFileSync(path.join(install.root, "manual", "manual_es.md"), MANUAL_ES);
  fs.writeFileSync(path.join(install.root, "manual", "manual_en.md"), MANUAL_EN);
  const keys = crypto.generateKeyPairSync("ed25519");
  fs.writeFileSync(path.join(install.root, "clave_actualizaciones.pub"),
    keys.publicKey.export({ format: "der", type: "spki" }).subarray(-32).toString("hex") + "\n");
  const updates = await FakeHttp.start();
  let release = null;
  const held = new Promise(resolve => { release = resolve; });
  let hold = false;
  updates.routes.set("/version.json", async () => {
    if (hold) await held;
    return { body: { manifest: MANIFEST, sig: crypto.sign(null, Buffer.from(canonical(MANIFEST), "utf-8"), keys.privateKey).toString("hex") } };
  });
  install.env.KALTO_UPDATE_URL = updates.url("/version.json");
  install.env.KALTO_UPD_DRY_RUN = "1";
  // Checked a minute ago: no check at start; and the last installation's outcome.
  const upd = path.join(install.data, "actualizacion");
  fs.mkdirSync(upd);
  fs.writeFileSync(path.join(upd, "estado.json"), JSON.stringify({ last_check: Date.now() / 1000 - 60, latest: null, dismissed: null }));
  fs.writeFileSync(path.join(upd, "resultado.json"), JSON.stringify({ ok: true, version: VERSION, from: "0.5.26" }));
  const open = opener(install);
  await install.start();
  const context = await browser();
  const page = await openPage(context, install);
  try {
    await t.test("the manual loads once, switches to English and takes over its links", async () => {
      await tab(page, "ayuda");
      await page.locator("#manToc li").first().waitFor();
      assert.doesNotMatch(await page.locator("#tab-ayuda").innerText(), /aún no está disponible/);
      assert.equal(await page.locator("#manTitle").innerText(), "Manual de usuario");
      assert.equal(await page.locator("#manVer").innerText(), "Manual de la v" + VERSION);
      assert.equal(await page.locator("#manTocT").innerText(), "Contenido");
      assert.equal(await page.locator("#manBy").innerText(), "App creada por Quimbo · Powered by Fendrel");
      // Titles reach the contents as text.
      const sub = page.locator("#manToc ul a").first();
      assert.equal(await sub.innerText(), 'Sub <b>x</b> & "más"');
      assert.equal(await page.locator("#manToc b").count(), 0);
      assert.equal(await page.locator("#manToc > li > a").count(), 2);
      assert.equal(await page.locator("#askH").innerText(), "¿Tienes más dudas?");
      assert.equal(await page.locator("#licEs").isVisible(), true);
      assert.equal(await page.locator("#licEn").isVisible(), false);
      assert.match(await page.locator(".manend").innerText(), /App creada por Quimbo · Powered by Fendrel · soporte@fendrel\.app/);
      await shot(page, "40-ayuda");
      // Entering the tab again does not load it again.
      await tab(page, "clips");
      await tab(page, "ayuda");
      await page.locator('.side [data-tab="ayuda"]').click();
      assert.equal(page.gets.filter(p => p === "/api/manual").length, 1);

      // A contents link and a "#" link of the text scroll to their heading.
      const id = await sub.getAttribute("href");
      await sub.click();
      await scrolledTo(page, decodeURIComponent(id.slice(1)));
      // By keyboard too, and the focus goes on to the chapter, not left in the contents.
      await sub.focus();
      await page.keyboard.press("Enter");
      await page.waitForFunction(id => document.activeElement.id === id, decodeURIComponent(id.slice(1)));
      const inText = page.locator("#manDoc p a").first();
      const target = decodeURIComponent((await inText.getAttribute("href")).slice(1));
      assert.equal(await page.locator("#" + target).innerText(), "Música y más");
      await inText.click();
      await scrolledTo(page, target);
      // Any other address is opened by the program.
      const opening = page.waitForResponse(r => r.url().endsWith("/api/abrir"));
      await page.locator("#manDoc p a").nth(2).click();
      await opening;
      assert.deepEqual(posted(page, "/api/abrir").at(-1), { what: "url", url: "https://fendrel.app/ayuda" });
      assert.equal(open.list().at(-1), "https://fendrel.app/ayuda");
      // The payment service's page donates through it.
      await page.locator("#manDoc p a").nth(1).click();
      await sawToast(page, "Abriendo la página de donación en tu navegador… ¡Gracias por tu apoyo! 💜");
      assert.deepEqual(posted(page, "/api/abrir").at(-1), { what: "paypal" });
      assert.equal(open.list().at(-1), PAYPAL);

      await page.evaluate(() => document.querySelector("main.content").scrollTo(0, 0));
      await page.locator("#manEn").click();
      await page.locator("#manTitle", { hasText: "User manual" }).waitFor();
      assert.equal(await page.locator("#manVer").innerText(), "Manual for v" + VERSION);
      assert.equal(await page.locator("#manTocT").innerText(), "Contents");
      assert.equal(await page.locator("#askH").innerText(), "Got more questions?");
      assert.equal(await page.locator("#askB").innerText(), "ASK THE ASSISTANT");
      assert.equal(await page.locator("#askB").getAttribute("title"), "Opens in your browser");
      assert.equal(await page.locator("#licEn").isVisible(), true);
      assert.equal(await page.locator("#licEs").isVisible(), false);
      assert.equal(await page.locator("#manEn.on").count(), 1);
      assert.match(await page.locator(".manend button").innerText(), /BUY ME A COFFEE/);
      await tab(page, "clips");
      await tab(page, "ayuda");
      assert.equal(await page.locator("#manTitle").innerText(), "User manual");
      assert.equal(page.gets.filter(p => p === "/api/manual").length, 2);

      // The printable page opens in a window of its own.
      const [popup] = await Promise.all([page.waitForEvent("popup"), page.getByRole("button", { name: "🖨 Versión imprimible / PDF" }).click()]);
      assert.equal(new URL(popup.url()).pathname + new URL(popup.url()).search, "/manual/imprimir?lang=en");
      await popup.close();
    });

    await t.test("the donation picker", async () => {
      await page.locator("#mDon").getByRole("button", { name: "☕ INVÍTAME UN CAFÉ" }).click();
      await page.locator("#donPick:not(.hide)").waitFor();
      // The manual is in English: so is the picker.
      assert.equal(await page.locator("#dpkT").innerText(), "☕ How would you like to support?");
      assert.equal(await page.locator("#dpkP").innerText(), "Any amount helps. Thanks for supporting the Kalto suite 🧡");
      assert.equal(await page.locator("#dpkX").innerText(), "Cancel");
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === "dpkCard");
      await page.keyboard.press("Escape");
      assert.equal(await page.locator("#donPick").isVisible(), false);
      await page.locator("#manEs").click();
      await page.locator("#manTitle", { hasText: "Manual de usuario" }).waitFor();
      await page.locator(".manend").getByRole("button", { name: "☕ INVÍTAME UN CAFÉ" }).click();
      await page.locator("#donPick:not(.hide)").waitFor();
      assert.equal(await page.locator("#dpkT").innerText(), "☕ ¿Cómo quieres apoyar?");
      assert.equal(await page.locator("#dpkCard").innerText(), "💳 Con tarjeta (Stripe)");
      await shot(page, "41-donar");
      // A click on the backdrop closes it; the footer's button opens it too.
      await page.mouse.click(5, 5);
      assert.equal(await page.locator("#donPick").isVisible(), false);
      await page.locator(".foot").getByRole("button", { name: "☕ Apóyame" }).click();
      await page.locator("#donPick:not(.hide)").waitFor();
      await page.locator("#dpkX").click();
      assert.equal(await page.locator("#donPick").isVisible(), false);
      // When the program cannot open the page, the page opens it itself.
      open.failing(true);
      await page.locator("#mDon").getByRole("button", { name: "☕ INVÍTAME UN CAFÉ" }).click();
      const [popup] = await Promise.all([page.waitForEvent("popup"), page.locator("#dpkCard").click()]);
      assert.deepEqual(posted(page, "/api/abrir").at(-1), { what: "donar" });
      await popup.close();
      await waitFor(() => context.foreign.includes(CARD));
      context.foreign.length = 0;
      open.failing(false);
    });

    await t.test("uninstalling asks first", async () => {
      await page.getByRole("button", { name: "🗑 Desinstalar" }).click();
      assert.equal(await answer(page), "¿Abrir el desinstalador de Tolvana?\n\nTe va a preguntar antes de borrar nada. " +
        "Solo quita lo de Tolvana: Mirvo, sus clips y las otras apps de la suite no se tocan.");
      assert.equal(posted(page, "/api/abrir").filter(b => b.what === "desinstalar").length, 0);
    });

    await t.test("the last installation's outcome stays until OK", async () => {
      assert.equal(await page.locator("#updBar").innerText(),
        "✔ Tolvana se actualizó a la v" + VERSION + ". Tus ajustes, tus cuentas de redes y ffmpeg se conservaron.\nOK");
      await page.locator("#updBar").getByRole("button", { name: "OK" }).click();
      await page.locator("#updBar.hide").waitFor({ state: "attached" });
      assert.deepEqual(posted(page, "/api/update").at(-1), { action: "seen" });
    });

    await t.test("a check finds the new version: bar, side button, news, later", async () => {
      assert.equal(await page.locator("#sideUpdTxt").innerText(), "Buscar actualización");
      assert.equal(await page.locator("#sideUpdIco").innerText(), "↻");
      await page.locator("#sideUpd").click();
      await sawToast(page, "Buscando…");
      await page.locator("#updBar:not(.hide)").waitFor();
      assert.equal(await page.locator("#updBar span").innerText(), "🔄 Tolvana v0.6.0 está disponible (tienes la v" + VERSION + ").");
      assert.deepEqual(await page.locator("#updBar button").allInnerTexts(), ["Ver novedades", "Actualizar ahora", "Más tarde"]);
      await page.waitForFunction(() => document.getElementById("sideUpdTxt").textContent === "v0.6.0 lista · Actualizar");
      assert.equal(await page.locator("#sideUpdIco").innerText(), "⬇");
      assert.equal(await page.locator("#sideUpd.new").count(), 1);
      assert.equal(await page.locator("#sideUpdIco.spin").count(), 0);
      await sawToast(page, "Hay una versión nueva: v0.6.0");
      // The help box.
      const box = page.locator("#mUpd");
      await box.locator(".green").waitFor();
      assert.match(await box.innerText(), /Versión instalada: v0\.5\.27 · Hay una versión nueva: v0\.6\.0 · Última revisión: /);
      assert.deepEqual(await box.locator("button").allInnerTexts(), ["Novedades", "⬇ ACTUALIZAR AHORA", "BUSCAR ACTUALIZACIONES"]);
      assert.equal(await box.locator("#updCheck.pri").count(), 0);
      await shot(page, "42-actualizacion");

      // The news: the releases newer than this one, bullets and bold.
      await page.locator("#updBar").getByRole("button", { name: "Ver novedades" }).click();
      await page.locator("#pubmodal.on").waitFor();
      assert.equal(await page.locator("#pubdlg h2").innerText(), "Novedades");
      const news = page.locator("#pubdlg .news");
      assert.ok(await news.count() >= 1);
      assert.equal(await news.first().locator("div").innerText(), "• Cosas nuevas en <i>la</i> lista\n• Otra línea");
      assert.equal(await news.first().locator("div b").innerText(), "nuevas");
      assert.equal(await news.first().locator("div i").count(), 0);
      assert.deepEqual(await page.locator("#pubdlg .btns button").allInnerTexts(), ["Cerrar", "⬇ Actualizar ahora"]);
      await shot(page, "43-novedades");
      assert.deepEqual(await inlineHandlers(page), []);
      // The news take the focus on their main button and keep Tab inside;
      // Escape and «Cerrar» give it back to the button that opened them.
      const activeIs = (where, text) => page.waitForFunction(([where, text]) =>
        document.activeElement.closest(where) && document.activeElement.textContent === text, [where, text]);
      await activeIs("#pubdlg", "⬇ Actualizar ahora");
      await tabsStayIn(page, "#pubmodal");
      await page.keyboard.press("Escape");
      assert.equal(await page.locator("#pubmodal.on").count(), 0);
      await activeIs("#updBar", "Ver novedades");
      await page.locator("#updBar").getByRole("button", { name: "Ver novedades" }).click();
      await page.locator("#pubmodal.on").waitFor();
      await activeIs("#pubdlg", "⬇ Actualizar ahora");
      await page.getByRole("button", { name: "Cerrar" }).click();
      assert.equal(await page.locator("#pubmodal.on").count(), 0);
      await activeIs("#updBar", "Ver novedades");

      // Later: the bar goes, the box still knows.
      await page.locator("#updBar").getByRole("button", { name: "Más tarde" }).click();
      await page.locator("#updBar.hide").waitFor({ state: "attached" });
      assert.deepEqual(posted(page, "/api/update").at(-1), { action: "dismiss" });
      assert.match(await box.innerText(), /Hay una versión nueva: v0\.6\.0/);
      await page.locator("#navRef").click();
      await sawToast(page, "Vista actualizada");
      assert.equal(await page.locator("#updBar").isVisible(), false);

      // The daily check switch.
      assert.equal(await page.locator("#updAuto").isChecked(), true);
      await page.locator("#updAuto").uncheck();
      await page.waitForFunction(() => !document.getElementById("updAuto").checked);
      assert.deepEqual(posted(page, "/api/update").at(-1), { action: "auto", on: false });
      await waitFor(() => /buscar_actualizaciones = no\r\n/.test(fs.readFileSync(path.join(install.data, "tolvana.ini"), "utf-8")));

      // A change that cannot be stored (another copy holds the settings
      // file's turn): the page says why, and the switch shows what is
      // stored.
      const holder = spawn("python3", ["-c", HOLDER, path.join(install.data, "tolvana.ini.lock")],
        { stdio: ["pipe", "pipe", "inherit"] });
      try {
        await new Promise(resolve => holder.stdout.once("data", resolve));
        await page.locator("#updAuto").check();
        const why = "No se pudo activar «Buscar actualizaciones al abrir la app»: Otra copia de Tolvana " +
          "está guardando en este momento; inténtalo de nuevo en unos segundos";
        await sawToast(page, why);
        await page.waitForFunction(() => !document.getElementById("updAuto").checked);
      } finally {
        holder.kill();
      }
      assert.match(fs.readFileSync(path.join(install.data, "tolvana.ini"), "utf-8"), /buscar_actualizaciones = no\r\n/);
    });

    assert.deepEqual(page.errors, []);
    assert.deepEqual(context.foreign, []);

    await t.test("losing the program before any install never locks the page", async () => {
      hold = true;
      const failed = [];
      page.on("requestfailed", r => { if (new URL(r.url()).pathname === "/api/update") failed.push(r.url()); });
      await page.locator("#updCheck").click();
      await page.locator("#updCheck[aria-disabled=true]", { hasText: "BUSCANDO…" }).waitFor();
      install.proc.kill("SIGKILL");
      await install.exited;
      await waitFor(() => failed.length >= 2);
      assert.equal(await page.locator("#upover.on").count(), 0);
      await tab(page, "clips");
      assert.equal(await page.locator("#tab-clips").isVisible(), true);
      release();
    });
  } finally {
    release();
    await context.cleanup();
    await install.close();
    await updates.close();
  }
});

test("installing while a job runs asks, waits and shows the restart overlay", async () => {
  const install = new Install({ ffmpeg: false });
  const keys = crypto.generateKeyPairSync("ed25519");
  fs.writeFileSync(path.join(install.root, "clave_actualizaciones.pub"),
    keys.publicKey.export({ format: "der", type: "spki" }).subarray(-32).toString("hex") + "\n");
  const updates = await FakeHttp.start();
  const zip = path.join(install.root, "Tolvana.zip");
  execFileSync("python3", ["-c", `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("Tolvana/tolvana", "programa nuevo")
    z.writestr("Tolvana/marca_0.6.0.txt", "versión 0.6.0")
`, zip]);
  const body = fs.readFileSync(zip);
  const manifest = { ...MANIFEST, url: updates.url("/Tolvana.zip"), size: body.length,
    sha256: crypto.createHash("sha256").update(body).digest("hex") };
  updates.routes.set("/Tolvana.zip", { body });
  updates.routes.set("/version.json", { body: { manifest,
    sig: crypto.sign(null, Buffer.from(canonical(manifest), "utf-8"), keys.privateKey).toString("hex") } });
  install.env.KALTO_UPDATE_URL = updates.url("/version.json");
  install.env.KALTO_UPD_DRY_RUN = "1";
  // A running job: the ffmpeg download, whose first source answers only when
  // the test lets it, so the job runs for as long as the questions take.
  const peer = await FakePeer.start(["www.gyan.dev", "github.com"], [
    { method: "GET", path: "/ffmpeg/builds/ffmpeg-release-essentials.zip", status: 503, body: "ocupado", hold: true },
  ]);
  peer.hook(install.env);
  await install.start();
  const context = await browser();
  const page = await openPage(context, install);
  try {
    // The start-up check finds the new version (8 s after the start). A click
    // on the side button could land before or after it, checking or already
    // installing, so the test waits for it instead.
    await page.waitForFunction(() => document.getElementById("sideUpdTxt").textContent === "v0.6.0 lista · Actualizar", null, { timeout: 300000 });
    await page.locator("#banFfmpeg button").click();
    await page.locator("#banFfmpeg button[aria-disabled=true]").waitFor();
    // The side button installs at once: the program asks about the job.
    await page.locator("#sideUpd").click();
    await page.locator("#pubmodal.on").waitFor();
    assert.equal(await page.locator("#pubdlg h2").innerText(), "🔄 Actualizar Tolvana");
    assert.equal(await page.locator("#pubdlg p").innerText(), "Se está trabajando en: Descargar ffmpeg. Para actualizar, Tolvana se cierra un momento.");
    assert.deepEqual(await page.locator("#pubdlg button").allInnerTexts(),
      ["Ahora no", "✕ Cancelarlo y actualizar ya", "Esperar a que termine y actualizar"]);
    assert.deepEqual(posted(page, "/api/update").at(-1), { action: "install", modo: "" });
    await shot(page, "44-actualizar-pregunta");
    assert.deepEqual(await inlineHandlers(page), []);
    // The question takes the focus on its main button and keeps Tab inside;
    // «Ahora no» and Escape give it back to the button that asked.
    const activeIs = (where, text) => page.waitForFunction(([where, text]) =>
      document.activeElement.closest(where) && document.activeElement.textContent === text, [where, text]);
    await activeIs("#pubdlg", "Esperar a que termine y actualizar");
    await tabsStayIn(page, "#pubmodal");
    await page.getByRole("button", { name: "Ahora no" }).click();
    assert.equal(await page.locator("#pubmodal.on").count(), 0);
    await page.waitForFunction(() => document.activeElement.id === "sideUpd");
    await tab(page, "ayuda");
    await page.locator("#mUpd").getByRole("button", { name: "⬇ ACTUALIZAR AHORA" }).click();
    await page.locator("#pubmodal.on").waitFor();
    await activeIs("#pubdlg", "Esperar a que termine y actualizar");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#pubmodal.on").count(), 0);
    await activeIs("#mUpd", "⬇ ACTUALIZAR AHORA");
    await page.locator("#mUpd").getByRole("button", { name: "⬇ ACTUALIZAR AHORA" }).click();
    await page.getByRole("button", { name: "Esperar a que termine y actualizar" }).click();
    await sawToast(page, "Se actualizará en cuanto termine");
    assert.deepEqual(posted(page, "/api/update").at(-1), { action: "install", modo: "esperar" });
    await page.locator("#updBar .updprog").waitFor();
    assert.match(await page.locator("#updBar span").innerText(), /^🔄 Actualizando Tolvana: /);
    // A page opened meanwhile follows the running update from its start.
    await page.reload();
    await page.locator("#updBar .updprog").waitFor();
    // The download ends (its sources fail): the waiting update goes on.
    peer.release();
    await page.locator("#upover.on").waitFor({ timeout: 300000 });
    assert.match(await page.locator("#upover").innerText(), /Actualizando Tolvana…\s*Se cierra y vuelve a abrirse solo en unos segundos\. No cierres nada\./);
    await shot(page, "45-actualizando");
    assert.deepEqual(await inlineHandlers(page), []);
    // The overlay never hides by itself.
    const polls = page.gets.filter(p => p === "/api/update").length;
    await until(() => page.gets.filter(p => p === "/api/update").length >= polls + 2, "two more update polls");
    assert.equal(await page.locator("#upover.on").count(), 1);
    assert.deepEqual(page.errors, []);
  } finally {
    await context.cleanup();
    await install.close();
    await updates.close();
    await peer.close();
  }
});

async function waitFor(check) {
  while (!check()) await new Promise(r => setTimeout(r, 100));
}
