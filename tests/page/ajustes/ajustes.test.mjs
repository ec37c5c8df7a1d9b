// The settings tab, the network connections and the publish dialog in a real
// browser against the real program. Google, TikTok and the ffmpeg download
// sites are one fake peer on 127.0.0.1; the system's opener is a stand-in
// script that writes down what the program asked it to open.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, inlineHandlers, shot, tabsStayIn, which, pageOf, notePosts, keepToasts, answer, until } from "../tolvana.mjs";
import { FakePeer } from "../peers.mjs";

const GEMINI_KEY = "AIzaGuardadaDePrueba-wxyz";
const CF_TOKEN = "cf-token-guardado";
const TIKTOK_SECRET = "tt-secreto-guardado";
const SECRETS = [GEMINI_KEY, CF_TOKEN, TIKTOK_SECRET];
const FFMPEG_FIRST = "/ffmpeg/builds/ffmpeg-release-essentials.zip";
const FFMPEG_SECOND = "/BtbN/FFmpeg-Builds/releases/download/latest/ffmpeg-master-latest-win64-gpl.zip";
const STUDIO = "https://studio.youtube.com/video/vid42/edit";
const VERTICAL = "Jugada_vertical.mp4";
const HORIZONTAL = "Jugada_horizontal.mp4";

const json = () => [["Content-Type", "application/json"]];

// A build laid out as the real ones, whose ffmpeg and ffprobe run the
// system's, padded past the size a build must have.
function ffmpegBuild(dir) {
  const zip = path.join(dir, "build.zip");
  execFileSync("python3", ["-c", `
import sys, zipfile, shutil
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for name in ("ffmpeg", "ffprobe"):
        info = zipfile.ZipInfo("ffmpeg-master-latest-win64-gpl/bin/" + name)
        info.external_attr = 0o100755 << 16
        z.writestr(info, "#!/bin/sh\\nexec '%s' \\"$@\\"\\n" % shutil.which(name))
    z.writestr("ffmpeg-master-latest-win64-gpl/LICENSE.txt", "GPL")
    z.writestr("ffmpeg-master-latest-win64-gpl/doc/relleno.bin", b"\\0" * (11 << 20))
`, zip]);
  return zip;
}

function peerRoutes(dir) {
  return [
    { method: "GET", path: "/v1beta/models", status: 200, headers: json(),
      body: JSON.stringify({ models: [{ name: "models/gemini-3.8-flash" }, { name: "models/gemini-3.6-flash" }] }) },
    { method: "POST", path: "/token", status: 200, headers: json(),
      body: JSON.stringify({ access_token: "ya29.prueba", expires_in: 3599, refresh_token: "1//refresco-yt", token_type: "Bearer" }) },
    { method: "POST", path: "/upload/youtube/v3/videos", status: 200,
      headers: [["Location", "https://www.googleapis.com/upload/youtube/v3/videos/sesion"]], body: "" },
    { method: "PUT", path: "/upload/youtube/v3/videos/sesion", status: 200, headers: json(),
      body: JSON.stringify({ id: "vid42", snippet: { channelTitle: "Canal de Prueba" }, status: { privacyStatus: "unlisted" } }) },
    { method: "POST", path: "/upload/youtube/v3/thumbnails/set", status: 200, headers: json(), body: "{}" },
    { method: "POST", path: "/v2/oauth/token/", status: 200, headers: json(),
      body: JSON.stringify({ access_token: "act.prueba", expires_in: 86400, refresh_token: "rft.prueba", open_id: "abc" }) },
    { method: "GET", path: "/v2/user/info/", status: 200, headers: json(),
      body: JSON.stringify({ data: { user: { display_name: "Cuenta TikTok" } } }) },
    { method: "POST", path: "/v2/post/publish/inbox/video/init/", status: 200, headers: json(),
      body: JSON.stringify({ data: { publish_id: "p-42", upload_url: "https://open-upload.tiktokapis.com/upload/?upload_id=42" }, error: { code: "ok" } }) },
    { method: "PUT", path: "/upload/", status: 201, body: "" },
    { method: "POST", path: "/v2/post/publish/status/fetch/", status: 200, headers: json(),
      body: JSON.stringify({ data: { status: "SEND_TO_USER_INBOX" }, error: { code: "ok" } }) },
    // Busy, and slow to say so: the download is seen running.
    { method: "GET", path: FFMPEG_FIRST, status: 503, body: "ocupado", delay_ms: 4000 },
    { method: "GET", path: FFMPEG_SECOND, status: 200, body_file: ffmpegBuild(dir) },
  ];
}

// The system's opener: writes the address down and succeeds.
function opener(install) {
  const log = path.join(install.root, "abierto.txt");
  const script = path.join(install.root, "sin-programas", "xdg-open");
  fs.writeFileSync(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\n");
  fs.chmodSync(script, 0o755);
  return () => { try { return fs.readFileSync(log, "utf-8").split("\n").filter(Boolean); } catch { return []; } };
}

// Finished videos in the output folder, listed in the exports log.
function addVideos(install) {
  fs.mkdirSync(install.out, { recursive: true });
  const records = [];
  for (const [name, formato] of [[VERTICAL, "vertical"], [HORIZONTAL, "horizontal"]]) {
    const video = path.join(install.out, name);
    fs.writeFileSync(video, Buffer.alloc(64 * 1024, 7));
    fs.writeFileSync(video.replace(/\.mp4$/, ".jpg"), Buffer.alloc(128, 1));
    fs.writeFileSync(video.replace(/\.mp4$/, ".txt"),
      "===== YouTube Shorts =====\nTítulo: Triple baja con la <AK> & co\n\nLa mejor jugada #warzone\n\n" +
      "===== YouTube (normal) =====\nTítulo: Jugada horizontal\n\nDescripción larga #gaming\n\n" +
      "===== TikTok =====\nTítulo: Triple en TikTok\n\nPara la bandeja #fyp\n");
    records.push({ fecha: "2026-12-14 20:00:00", clip: "2026-12-04/Bajas/x.mp4", formato, archivo: video, duracion: 12.5, titulo: name });
  }
  fs.writeFileSync(path.join(install.out, "exportados.jsonl"), records.map(r => JSON.stringify(r)).join("\n") + "\n");
  return records.map(r => r.archivo);
}

async function openPage(context, install) {
  const page = await pageOf(context, install, { watch: notePosts });
  await keepToasts(page);
  return page;
}

const sawToast = (page, text) => page.waitForFunction(t => TOASTS.includes(t), text);
const posted = (page, p) => page.posts.filter(x => x.path === p).map(x => x.body);

async function settingsTab(page) {
  const answered = page.waitForResponse(r => r.url().endsWith("/api/redes"));
  await page.locator('.side [data-tab="ajustes"]').click();
  await answered;
  await page.locator("#s_tiktok_client_secret").waitFor();
  await page.locator("#ffState").waitFor();
}

const aiLine = page => page.locator("#aiStatus").innerText();

test("settings, networks and publishing", async t => {
  const install = new Install({ ffmpeg: false });
  fs.writeFileSync(path.join(install.data, "tolvana.ini"),
    "[video]\r\ncodificador = x264\r\n" +
    "[ia]\r\nclave_gemini = " + GEMINI_KEY + "  \r\nusar_gemini =\r\nusar_cloudflare = NO\r\ncloudflare_token = " + CF_TOKEN + "\r\n" +
    "[tiktok]\r\nclient_key = tt-clave\r\nclient_secret = " + TIKTOK_SECRET + "\r\n");
  const videos = addVideos(install);
  const opened = opener(install);
  fs.symlinkSync(which("bsdtar"), path.join(install.root, "sin-programas", "bsdtar"));
  const peer = await FakePeer.start(["generativelanguage.googleapis.com", "oauth2.googleapis.com", "www.googleapis.com",
    "open.tiktokapis.com", "open-upload.tiktokapis.com", "www.gyan.dev", "github.com", "api.cloudflare.com"],
    peerRoutes(install.root));
  peer.hook(install.env);
  await install.start();
  const context = await browser();
  const page = await openPage(context, install);
  try {
    await t.test("the form shows the stored settings and never a secret", async () => {
      await settingsTab(page);
      const tab = await page.locator("#tab-ajustes").innerText();
      assert.doesNotMatch(tab, /aún no está disponible/);
      const cards = await page.locator("#tab-ajustes > .card h2").allInnerTexts();
      assert.deepEqual(cards, ["Video", "IA", "Música gratis", "Redes · publicación directa", "General", "ffmpeg y suite"]);
      assert.equal(await page.locator("#s_video_codificador").inputValue(), "x264");
      assert.equal(await page.locator("#s_video_velocidad_lenta").inputValue(), "0.35");
      assert.equal(await page.locator("#s_general_firma").inputValue(), "Quimbo");
      assert.equal(await page.locator("#lbl_s_video_audio").innerText(), "Audio");
      assert.equal(await page.locator("#lbl_s_video_audio").getAttribute("for"), "s_video_audio");
      const placeholders = [
        ["#s_ia_clave_gemini", "Guardada (termina en wxyz) · escribe para cambiarla"],
        ["#s_ia_cloudflare_token", "Guardado · escribe para cambiarlo"],
        ["#s_tiktok_client_secret", "Guardado · escribe para cambiarlo"],
        ["#s_youtube_client_secret", "Pega aquí"],
      ];
      for (const [id, text] of placeholders) {
        assert.equal(await page.locator(id).getAttribute("placeholder"), text, id);
        assert.equal(await page.locator(id).inputValue(), "", id);
        assert.equal(await page.locator(id).getAttribute("type"), "password", id);
      }
      const html = await page.content();
      for (const secret of SECRETS) assert.ok(!html.includes(secret), "secret in the page");
      // Stored "" shows on, "NO" off.
      assert.equal(await page.locator("#s_ia_usar_gemini").isChecked(), true);
      assert.equal(await page.locator("#s_ia_usar_cloudflare").isChecked(), false);
      // The network cards: TikTok configured, YouTube not; the guide unfolded
      // only for the one that is not configured.
      assert.equal(await page.locator("#red-youtube .pill").innerText(), "Sin configurar");
      assert.equal(await page.locator("#red-tiktok .pill").innerText(), "Falta conectar");
      assert.equal(await page.locator("#red-youtube details").getAttribute("open"), "");
      assert.equal(await page.locator("#red-tiktok details").getAttribute("open"), null);
      assert.equal(await page.locator("#red-tiktok .btn.pri").innerText(), "🔗 Conectar TikTok");
      assert.equal(await page.locator("#red-youtube summary").innerText(), "Cómo crear tu app de YouTube (una sola vez, gratis)");
      assert.equal(await page.locator("#red-youtube li").count(), 7);
      await shot(page, "30-ajustes", true);
    });

    await t.test("the AI switches and keys drive the status line", async () => {
      const end = " Guarda con 💾 Guardar ajustes.";
      const both = page.locator("#s_ia_primero");
      assert.equal(await aiLine(page), "Ahora: Solo Gemini." + end);
      assert.equal(await both.isVisible(), false);
      await page.locator("#s_ia_usar_cloudflare + i").click();
      assert.equal(await aiLine(page), "Ahora: Solo Gemini. (Cloudflare está activado pero falta su ID de cuenta y token, abajo.)" + end);
      assert.equal(await both.isVisible(), true);
      assert.equal(await page.locator("#lbl_s_ia_primero").isVisible(), true);
      // A stored token and a typed account make Cloudflare ready.
      await page.locator("#s_ia_cloudflare_cuenta").fill("  cuenta123 ");
      assert.equal(await aiLine(page), "Ahora: Se usa Gemini; si está saturado o sin límite, Cloudflare sin esperar." + end);
      await both.selectOption("cloudflare");
      assert.equal(await aiLine(page), "Ahora: Se usa Cloudflare; si no puede (sin límite, error), Gemini." + end);
      await page.locator("#s_ia_usar_gemini + i").click();
      assert.equal(await aiLine(page), "Ahora: Solo Cloudflare." + end);
      assert.equal(await both.isVisible(), false);
      await page.locator("#s_ia_cloudflare_cuenta").fill("   ");
      assert.equal(await aiLine(page), "Ahora: Ninguna IA lista: activa una y pon su clave abajo." + end);
      await page.locator("#s_ia_usar_gemini + i").click();
      assert.equal(await aiLine(page), "Ahora: Solo Gemini. (Cloudflare está activado pero falta su ID de cuenta y token, abajo.)" + end);
      // The eye shows the token field in plain text and hides it again.
      await page.locator("#s_ia_cloudflare_token").fill("visible");
      await page.getByRole("button", { name: "Mostrar u ocultar el token" }).click();
      assert.equal(await page.locator("#s_ia_cloudflare_token").getAttribute("type"), "text");
      await page.getByRole("button", { name: "Mostrar u ocultar el token" }).click();
      assert.equal(await page.locator("#s_ia_cloudflare_token").getAttribute("type"), "password");
      // Unsaved edits stay when the tab is drawn again, and go when discarded.
      await settingsTab(page);
      assert.equal(await page.locator("#s_ia_usar_cloudflare").isChecked(), true);
      assert.equal(await page.locator("#s_ia_cloudflare_token").inputValue(), "visible");
      const redrawn = page.waitForResponse(r => r.url().endsWith("/api/redes"));
      await page.locator("#ajDiscard").click();
      await redrawn;
      await page.waitForFunction(() => !document.getElementById("s_ia_usar_cloudflare").checked);
      assert.equal(await page.locator("#s_ia_cloudflare_token").inputValue(), "");
    });

    await t.test("Probar tests the stored key with an empty field, else the typed one", async () => {
      const before = peer.received().length;
      await page.locator("#fv_s_ia_clave_gemini").getByRole("button", { name: "Probar" }).click();
      await sawToast(page, "Clave válida · 2 modelos de Gemini disponibles");
      assert.deepEqual(posted(page, "/api/probar_ia").at(-1), { clave: "" });
      await page.locator("#s_ia_clave_gemini").fill("  AIzaEscrita  ");
      await page.locator("#fv_s_ia_clave_gemini").getByRole("button", { name: "Probar" }).click();
      await page.waitForFunction(() => TOASTS.filter(x => x.startsWith("Clave válida")).length === 2);
      assert.deepEqual(posted(page, "/api/probar_ia").at(-1), { clave: "AIzaEscrita" });
      const keys = peer.received().slice(before).filter(r => r.target.startsWith("/v1beta/models"))
        .map(r => r.headers.find(([n]) => n.toLowerCase() === "x-goog-api-key")[1]);
      assert.deepEqual(keys, [GEMINI_KEY, "AIzaEscrita"]);
      assert.ok((await page.evaluate(() => TOASTS)).includes("Probando…"));
      // Cloudflare with empty fields: the program uses what is stored.
      await page.locator("#fv_s_ia_cloudflare_token").getByRole("button", { name: "Probar" }).click();
      await page.waitForFunction(() => TOASTS.includes("Probando Cloudflare…") && TOASTS.at(-1) !== "Probando Cloudflare…");
      assert.deepEqual(posted(page, "/api/probar_cloudflare").at(-1), { cuenta: "", token: "" });
      // Typed values go trimmed, as the Gemini key does, no-break spaces too.
      await page.locator("#s_ia_cloudflare_cuenta").fill("\u00a0cuenta1 ");
      await page.locator("#s_ia_cloudflare_token").fill(" tok\u00a0");
      const answered = page.waitForResponse(r => r.url().endsWith("/api/probar_cloudflare"));
      await page.locator("#fv_s_ia_cloudflare_token").getByRole("button", { name: "Probar" }).click();
      await answered;
      assert.deepEqual(posted(page, "/api/probar_cloudflare").at(-1), { cuenta: "cuenta1", token: "tok" });
      // The tested key and Cloudflare fields are not to be stored.
      await page.locator("#ajDiscard").click();
      await page.waitForFunction(() => document.getElementById("s_ia_clave_gemini").value === "" && document.getElementById("s_ia_cloudflare_token").value === "");
    });

    await t.test("saving sends only what was changed, leaves out empty secrets and writes switches as si or no", async () => {
      await settingsTab(page);
      await page.locator("#s_video_codificador").selectOption("auto");
      await page.locator("#s_general_firma").fill("  Zed  ");
      await page.locator("#s_tiktok_client_secret").fill("  tt-secreto-nuevo  ");
      await page.locator("#s_ia_usar_cloudflare + i").click();
      // A secret typed and emptied again is no change.
      await page.locator("#s_youtube_client_secret").fill("x");
      await page.locator("#s_youtube_client_secret").fill("");
      const answer = page.waitForResponse(r => r.url().endsWith("/api/ajustes") && r.request().method() === "POST");
      await page.getByRole("button", { name: "💾 Guardar ajustes" }).click();
      const body = (await answer).request().postDataJSON();
      const { desde, ...changes } = body;
      assert.deepEqual(changes, { video: { codificador: "auto" }, ia: { usar_cloudflare: "si" }, general: { firma: "Zed" },
        tiktok: { client_secret: "tt-secreto-nuevo" } });
      // Each change names the stored value it was made over.
      assert.deepEqual(Object.fromEntries(Object.entries(desde).map(([k, v]) => [k, Object.keys(v)])),
        { video: ["codificador"], ia: ["usar_cloudflare"], general: ["firma"], tiktok: ["client_secret"] });
      await sawToast(page, "Ajustes guardados");
      const ini = fs.readFileSync(path.join(install.data, "tolvana.ini"), "utf-8");
      assert.match(ini, new RegExp("clave_gemini = " + GEMINI_KEY + " *\r\n"));
      assert.match(ini, new RegExp("cloudflare_token = " + CF_TOKEN + "\r\n"));
      assert.match(ini, /client_secret = tt-secreto-nuevo\r\n/);
      assert.match(ini, /usar_cloudflare = si\r\n/);
      assert.match(ini, /usar_gemini =\r\n/, "an untouched switch is not written");
      assert.match(ini, /firma = Zed\r\n/);
      // The form was rebuilt: the new secret is a placeholder again.
      await page.waitForFunction(() => document.getElementById("s_tiktok_client_secret").value === "");
      assert.equal(await page.locator("#s_tiktok_client_secret").getAttribute("placeholder"), "Guardado · escribe para cambiarlo");
      assert.equal(await page.locator("#s_video_codificador").inputValue(), "auto");
    });

    await t.test("the RIFE line and the tool rows follow the status", async () => {
      const sel = page.locator("#s_video_cuadros_lentos");
      assert.equal(await sel.inputValue(), "ia");
      assert.equal(await page.locator("#rifeLine").innerText(), "✖ Falta RIFE: mientras tanto se usa el óptico de ffmpeg. ⬇ Descargar RIFE (una vez)");
      await sel.selectOption("optico");
      assert.equal(await page.locator("#rifeLine").innerText(), "");
      await sel.selectOption("ia");
      assert.equal(await page.locator("#rifeLine button").innerText(), "⬇ Descargar RIFE (una vez)");
      assert.match(await page.locator("#ffState").innerText(), /^✖ No está\s*⬇ Descargar ffmpeg$/);
      const rows = await page.locator("#f-ffmpeg .flab").allInnerTexts();
      assert.deepEqual(rows, ["Ruta de ffmpeg.exe", "Estado", "Clips de Mirvo", "Tu gamertag (de Mirvo)"]);
      assert.ok((await page.locator("#f-ffmpeg").innerText()).includes(install.clips));
      assert.equal(await page.locator("#f-ffmpeg .fval").last().innerText(), "—");
    });

    await t.test("the ffmpeg download from the settings ends installed", async () => {
      await page.locator("#ffState button").click();
      await sawToast(page, "Descargando ffmpeg…");
      await page.locator("#banFfmpeg button[aria-disabled=true]", { hasText: "Descargando…" }).waitFor();
      await shot(page, "31-descargando-ffmpeg");
      // The job's end reloads the status: the banner goes.
      await page.locator("#banFfmpeg").waitFor({ state: "detached", timeout: 300000 });
      await settingsTab(page);
      const installed = path.join(install.root, "tools", "ffmpeg", "ffmpeg");
      assert.match(await page.locator("#ffState").innerText(), new RegExp("^✔ " + installed.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "\\s*⬇ Volver a descargar$"));
      assert.deepEqual(posted(page, "/api/ffmpeg"), [{}]);
    });

    await t.test("a refused client file stops the connection before it starts", async () => {
      await page.locator("#s_youtube_client_id").fill('{"installed": {"client_id": "solo-id"}}');
      const saved = page.waitForResponse(r => r.url().endsWith("/api/ajustes") && r.request().method() === "POST");
      await page.locator("#red-youtube").getByRole("button", { name: "🔗 Conectar YouTube" }).click();
      await saved;
      await sawToast(page, "Ese JSON no trae client_id y client_secret (descarga el del cliente «App de escritorio»)");
      assert.equal(posted(page, "/api/redes/conectar").length, 0);
      assert.doesNotMatch(fs.readFileSync(path.join(install.data, "tolvana.ini"), "utf-8"), /solo-id/);
    });

    await t.test("connecting YouTube stores the typed client first and follows the browser", async () => {
      await page.locator("#s_youtube_client_id").fill(" 123-abc.apps.googleusercontent.com ");
      await page.locator("#s_youtube_client_secret").fill(" yt-secreto ");
      const before = page.posts.length;
      const connect = page.waitForResponse(r => r.url().endsWith("/api/redes/conectar"));
      await page.locator("#red-youtube").getByRole("button", { name: "🔗 Conectar YouTube" }).click();
      const answer = await (await connect).json();
      assert.equal(answer.ok, true);
      assert.deepEqual(page.posts.slice(before).map(p => p.path), ["/api/ajustes", "/api/redes/conectar"]);
      const { desde, ...typed } = page.posts[before].body;
      assert.deepEqual(typed, { youtube: { client_id: "123-abc.apps.googleusercontent.com", client_secret: "yt-secreto" } });
      assert.deepEqual(Object.keys(desde.youtube), ["client_id", "client_secret"]);
      await sawToast(page, "Se abrió tu navegador: inicia sesión y da permiso a Tolvana.");
      // The program opened the browser at Google's page; the user agrees and
      // Google sends the browser back to the program.
      const address = new URL(opened().at(-1));
      assert.equal(address.origin + address.pathname, "https://accounts.google.com/o/oauth2/v2/auth");
      assert.equal(address.searchParams.get("client_id"), "123-abc.apps.googleusercontent.com");
      const back = new URL(address.searchParams.get("redirect_uri"));
      back.searchParams.set("state", address.searchParams.get("state"));
      back.searchParams.set("code", "codigo-de-prueba");
      const tab = await context.newPage();
      await tab.goto(back.href);
      assert.match(await tab.locator("h2").innerText(), /¡Listo!/);
      await tab.close();
      await sawToast(page, "¡YouTube conectado!");
      await page.locator("#red-youtube .pill.ok").waitFor();
      assert.equal(await page.locator("#red-youtube .pill").innerText(), "Conectado");
      assert.deepEqual(await page.locator("#red-youtube .red-h button").allInnerTexts(), ["Desconectar", "Volver a conectar"]);
      const token = peer.received().find(r => r.target === "/token");
      assert.match(token.body, /code=codigo-de-prueba/);
      assert.match(token.body, /code_verifier=[0-9a-f]{64}/);
      await shot(page, "32-youtube-conectado");
    });

    await t.test("publishing to YouTube from the exports tab", async () => {
      await page.locator('.side [data-tab="exportados"]').click();
      const tile = page.locator(".tile", { hasText: VERTICAL });
      await tile.getByRole("button", { name: "▶️ YouTube" }).click();
      await page.locator("#pubmodal.on #pubTitle").waitFor();
      assert.equal(await page.locator("#pubdlg h2").innerText(), "▶️ Subir a YouTube");
      assert.equal(await page.locator("#pubTitle").inputValue(), "Triple baja con la <AK> & co");
      assert.equal(await page.locator("#pubTitle").getAttribute("maxlength"), "100");
      assert.equal(await page.locator("#pubDesc").inputValue(), "La mejor jugada #warzone");
      assert.equal(await page.locator("#pubVis").inputValue(), "public");
      assert.match(await page.locator("#pubdlg").innerText(), /Es vertical: YouTube lo tomará como Short\./);
      assert.ok((await page.locator(".pubpath").innerText()).includes(VERTICAL));
      await shot(page, "33-publicar-youtube");
      assert.deepEqual(await inlineHandlers(page), []);
      // The dialog takes the focus on its first field and keeps Tab inside;
      // Escape closes it and gives the focus back to the button that opened it.
      await page.waitForFunction(() => document.activeElement.id === "pubTitle");
      await tabsStayIn(page, "#pubmodal");
      await page.keyboard.press("Escape");
      assert.equal(await page.locator("#pubmodal.on").count(), 0);
      await page.waitForFunction(v => document.activeElement.textContent === "▶️ YouTube" &&
        document.activeElement.closest(".tile").textContent.includes(v), VERTICAL);
      await tile.getByRole("button", { name: "▶️ YouTube" }).click();
      await page.locator("#pubmodal.on #pubTitle").waitFor();
      await page.locator("#pubTitle").fill("x".repeat(120));
      assert.equal((await page.locator("#pubTitle").inputValue()).length, 100);
      await page.locator("#pubTitle").fill("Mi título");
      await page.locator("#pubVis").selectOption("unlisted");
      await page.getByRole("button", { name: "🚀 Subir a YouTube" }).click();
      await sawToast(page, "Subiendo… mira el avance abajo a la derecha");
      const body = posted(page, "/api/publicar").at(-1);
      assert.deepEqual(Object.keys(body), ["red", "archivo", "titulo", "descripcion", "privacidad"]);
      assert.deepEqual(body, { red: "youtube", archivo: videos[0], titulo: "Mi título", descripcion: "La mejor jugada #warzone", privacidad: "unlisted" });
      await sawToast(page, "¡Subido a YouTube! ✔");
      await page.locator("#jobs .job", { hasText: "Abrir en YouTube Studio" }).waitFor();
      const start = peer.received().find(r => r.method === "POST" && r.target.startsWith("/upload/youtube/v3/videos"));
      const meta = JSON.parse(start.body);
      assert.equal(meta.snippet.title, "Mi título");
      assert.equal(meta.status.privacyStatus, "unlisted");
      await shot(page, "34-subido-youtube");
      // The exports tab marks it as published.
      await page.locator('.side [data-tab="exportados"]').click();
      await page.locator(".tile", { hasText: VERTICAL }).locator(".tag.green").waitFor();
    });

    await t.test("a network that is not connected sends the user to the settings", async () => {
      await page.locator('.side [data-tab="exportados"]').click();
      await page.locator(".tile", { hasText: HORIZONTAL }).getByRole("button", { name: "🎵 TikTok" }).click();
      await sawToast(page, "Primero conecta TikTok en Ajustes → Redes");
      await page.locator("#redesCard").waitFor();
      assert.equal(await page.evaluate(() => CUR_TAB), "ajustes");
      assert.equal(await page.locator("#pubmodal.on").count(), 0);
      await page.waitForFunction(() => {
        const r = document.getElementById("redesCard").getBoundingClientRect();
        return r.top >= 0 && r.top < window.innerHeight / 2;
      });
    });

    await t.test("the TikTok dialog sends the text as description and no title", async () => {
      // Connect TikTok through the same browser round trip.
      await settingsTab(page);
      const connect = page.waitForResponse(r => r.url().endsWith("/api/redes/conectar"));
      await page.locator("#red-tiktok").getByRole("button", { name: "🔗 Conectar TikTok" }).click();
      assert.equal((await (await connect).json()).ok, true);
      const address = new URL(opened().at(-1));
      assert.equal(address.origin + address.pathname, "https://www.tiktok.com/v2/auth/authorize/");
      const back = new URL(address.searchParams.get("redirect_uri"));
      back.searchParams.set("state", address.searchParams.get("state"));
      back.searchParams.set("code", "codigo-tiktok");
      const tab = await context.newPage();
      await tab.goto(back.href);
      await tab.close();
      await sawToast(page, "¡TikTok conectado!");
      await page.locator("#red-tiktok .pill.ok").waitFor();
      assert.equal(await page.locator("#red-tiktok .pill").innerText(), "Conectado · Cuenta TikTok");

      await page.locator('.side [data-tab="exportados"]').click();
      await page.locator(".tile", { hasText: HORIZONTAL }).getByRole("button", { name: "🎵 TikTok" }).click();
      await page.locator("#pubmodal.on #pubDesc").waitFor();
      assert.equal(await page.locator("#pubdlg h2").innerText(), "🎵 Mandar a TikTok (borrador)");
      assert.equal(await page.locator("#pubTitle").count(), 0);
      assert.equal(await page.locator("#pubDesc").inputValue(), "Triple en TikTok\n\nPara la bandeja #fyp");
      assert.match(await page.locator("#pubdlg").innerText(), /⚠ Este video es horizontal: en TikTok se verá mejor el vertical\./);
      await shot(page, "35-publicar-tiktok");
      await page.waitForFunction(() => document.activeElement.id === "pubDesc");
      await page.getByRole("button", { name: "📲 Mandar a mi TikTok" }).click();
      await page.waitForFunction(() => !document.querySelector("#pubmodal.on"));
      const body = posted(page, "/api/publicar").at(-1);
      assert.deepEqual(body, { red: "tiktok", archivo: videos[1], titulo: "", descripcion: "Triple en TikTok\n\nPara la bandeja #fyp", privacidad: "public" });
      await sawToast(page, "¡Enviado a tu bandeja de TikTok! ✔");
      await page.locator("#jobs .job .okline", { hasText: "Abre TikTok en tu celular: toca la notificación de tu bandeja para terminar y publicar." }).waitFor();
      const sent = peer.received().filter(r => r.method === "PUT" && r.target.startsWith("/upload/?upload_id=42"));
      assert.equal(sent.length, 1);
      await shot(page, "36-enviado-tiktok");
      await page.locator('.side [data-tab="exportados"]').click();
      await page.locator(".tile", { hasText: HORIZONTAL }).locator(".tag.green", { hasText: "✔ TikTok (bandeja)" }).waitFor();
    });

    await t.test("disconnecting asks first", async () => {
      await settingsTab(page);
      await page.locator("#red-youtube").getByRole("button", { name: "Desconectar" }).click();
      assert.equal(await answer(page), "¿Desconectar? Tendrás que volver a dar permiso para publicar.");
      assert.equal(posted(page, "/api/redes/desconectar").length, 0);
      const done = page.waitForResponse(r => r.url().endsWith("/api/redes/desconectar"));
      await page.locator("#red-youtube").getByRole("button", { name: "Desconectar" }).click();
      await answer(page, "Desconectar");
      await done;
      await page.locator("#red-youtube .pill.warn").waitFor();
      assert.equal(await page.locator("#red-youtube .pill").innerText(), "Falta conectar");
      assert.deepEqual(posted(page, "/api/redes/desconectar"), [{ red: "youtube" }]);
    });

    await t.test("an authorisation never completed stops asking after the 91st poll", async () => {
      // A page of its own on a clock that the test moves: 91 polls are three
      // minutes of page time.
      const slow = await context.newPage();
      slow.errors = [];
      slow.on("pageerror", e => slow.errors.push(String(e)));
      await slow.clock.install();
      await slow.goto(install.url);
      await slow.locator("#pills .pill").first().waitFor();
      await slow.evaluate(() => { window.TOASTS = []; const show = toast; toast = x => { TOASTS.push(x); show(x); }; });
      await settingsTab(slow);
      let asked = 0;
      slow.on("request", r => { if (r.url().endsWith("/api/redes")) asked++; });
      const connect = slow.waitForResponse(r => r.url().endsWith("/api/redes/conectar"));
      await slow.locator("#red-youtube .btn.pri", { hasText: "🔗 Conectar YouTube" }).click();
      assert.equal((await (await connect).json()).ok, true);
      // Each poll is answered before the next one is due: move the clock
      // only once the page has planned its next question.
      const planned = () => slow.evaluate(() => AJUSTES.pollTimer("youtube"));
      let timer = await planned();
      for (let i = 1; i <= 91; i++) {
        assert.notEqual(timer, null, "poll " + i + " planned");
        await slow.clock.runFor(2000);
        let next = timer;
        while (next === timer) next = await planned();
        timer = next;
      }
      assert.equal(timer, null);
      // The 91st poll redraws the tab, which asks once more; then nothing.
      await until(() => asked >= 92, "the 92nd request");
      await slow.locator("#red-youtube .pill.warn").waitFor();
      await slow.clock.runFor(10000);
      await slow.evaluate(() => get("/api/version"));
      assert.equal(asked, 92);
      assert.equal(await slow.locator("#red-youtube .pill").innerText(), "Falta conectar");
      assert.ok(!(await slow.evaluate(() => TOASTS)).includes("¡YouTube conectado!"));
      assert.deepEqual(slow.errors, []);
      await slow.close();
    });

    assert.deepEqual(page.errors, []);
    assert.deepEqual(context.foreign, []);
  } finally {
    await context.cleanup();
    await install.close();
    await peer.close();
  }
});
