// Music in the clip editor, in a real browser against the real program:
// songs come in by upload and from the Downloads folder, the credit dialog
// stores origin, credit and genre, channels are limited, the waveform and the
// parts are dragged, parts are split and silenced, and the preview plays the
// channels that sound.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, shot, which, pageOf, openClip } from "../tolvana.mjs";
import { musicFake } from "./fake.mjs";

// A grey 30 s clip without events: the finished video is the whole clip.
const LONG = "2026-12-05/Manual/MRV_2026-12-05_12-00-00.mp4";
const KILL = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4";
const ODD_SONG = "<b>\"Zed\" & 'Co'.m4a";

function ffmpeg(args) {
  execFileSync(which("ffmpeg"), ["-hide_banner", "-v", "error", "-y", ...args]);
}

function song(file, seconds, freq) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  ffmpeg(["-f", "lavfi", "-i", `sine=frequency=${freq}:sample_rate=44100:duration=${seconds}`, "-c:a", "aac", "-b:a", "64k", file]);
  return file;
}

function setUp(install) {
  const file = path.join(install.clips, ...LONG.split("/"));
  fs.mkdirSync(path.dirname(file), { recursive: true });
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=30", "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=30",
    "-vf", "hue=s=0", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", file]);
  fs.writeFileSync(file.replace(/\.mp4$/, ".json"), JSON.stringify({ duracion: 30 }));
  musicFake(install);
  const songs = path.join(install.root, "canciones");
  const dl = path.join(install.root, "descargas");
  return {
    first: song(path.join(songs, "Primera.m4a"), 20, 440),
    odd: song(path.join(songs, ODD_SONG), 6, 550),
    third: song(path.join(songs, "Tercera.m4a"), 5, 660),
    fourth: song(path.join(songs, "Cuarta.m4a"), 5, 770),
    // In the Downloads folder: one of its own, and one named like a song
    // that the upload brings into the library first.
    download: song(path.join(dl, "Bajada.m4a"), 8, 880),
    twin: fs.copyFileSync(path.join(songs, "Primera.m4a"), path.join(dl, "Primera.m4a")),
  };
}

async function openPage(context, install) {
  return pageOf(context, install, {
    watch: page => {
      page.posts = [];
      page.on("request", r => {
        if (r.method() === "POST") page.posts.push({ url: new URL(r.url()).pathname + new URL(r.url()).search, body: r.postData() });
      });
    },
  });
}

async function open(page, id) {
  await openClip(page, id, { media: true });
}

async function idle(page) {
  await page.waitForFunction(() => !EDITOR.saving());
}

// Runs an action and answers the body of the edit save it causes.
async function saved(page, action) {
  const answer = page.waitForResponse(r => r.url().endsWith("/api/edicion") && r.request().method() === "POST");
  await action();
  const r = await answer;
  await idle(page);
  return r.request().postDataJSON();
}

async function menu(page) {
  await page.locator(".edgrid .btn", { hasText: "＋ 🎵 Música" }).click();
  await page.locator("#musmenu:not(.hide) .mitem").first().waitFor();
  return page.locator("#musmenu");
}

async function upload(page, file) {
  await menu(page);
  const chooser = page.waitForEvent("filechooser");
  await page.locator("#musmenu .mitem", { hasText: "Buscar archivo en mi PC…" }).click();
  await (await chooser).setFiles(file);
}

async function closeCredit(page) {
  await page.locator("#credmodal.on").waitFor();
  await page.locator("#credmodal .btn", { hasText: "Cancelar" }).click();
  await page.locator("#credmodal.on").waitFor({ state: "detached" });
}

async function lane(page, c) {
  const box = await page.locator("#musLanes .lane.mus").nth(c).boundingBox();
  const F = await page.evaluate(() => MUSICA.finalLength());
  return { box, x: t => box.x + box.width * t / F, y: box.y + box.height / 2 };
}

async function dragX(page, fromX, toX, y) {
  await page.mouse.move(fromX, y);
  await page.mouse.down();
  await page.mouse.move((fromX + toX) / 2, y, { steps: 4 });
  await page.mouse.move(toX, y, { steps: 4 });
  await page.mouse.up();
}

async function at(page, t) {
  await page.evaluate(t => { const v = document.getElementById("vid"); v.pause(); v.currentTime = t; }, t);
}

const near = (a, b, eps) => Math.abs(a - b) <= eps;

test("music in the clip editor", async t => {
  const install = new Install();
  const files = setUp(install);
  await install.start();
  const context = await browser();
  const page = await openPage(context, install);
  try {
    await t.test("an uploaded song becomes a channel, and the credit dialog stores origin, credit and genre", async () => {
      await open(page, LONG);
      assert.equal(await page.locator("#musLanes .lane").count(), 0);
      assert.equal(await page.locator("#musinfo").innerText(), "");
      const m = await menu(page);
      const text = await m.innerText();
      for (const line of ["Buscar música gratis…", "Openverse · Jamendo", "Buscar archivo en mi PC…", "MP3 · M4A · WAV · OGG · FLAC",
        "Librerías de música gratis…", "Pixabay · YouTube · NCS…", "📥 DESCARGADAS RECIENTEMENTE (carpeta Descargas)", "🎵 Bajada.m4a", "🎵 Primera.m4a"])
        assert.ok(text.includes(line), line);
      assert.ok(!text.includes("YA LAS USASTE"), "an empty library lists no songs");
      await shot(page, "40-music-menu");
      // The next click anywhere closes the menu.
      await page.locator("#topTitle").click();
      await page.locator("#musmenu.hide").waitFor({ state: "attached" });

      const body = await saved(page, () => upload(page, files.first));
      assert.equal(body.musica.length, 1);
      const ch = body.musica[0];
      assert.deepEqual(Object.keys(ch), ["archivo", "nombre", "desde", "vol", "on", "origen", "credito", "fundido", "partes"]);
      assert.equal(ch.nombre, "Primera.m4a");
      assert.equal(ch.desde, 0);
      assert.equal(ch.vol, 0.8);
      assert.equal(ch.on, true);
      await page.locator("#toast", { hasText: "🎵 Música agregada a este video. Arrastra su onda para elegir desde dónde empieza." }).waitFor();
      assert.ok(fs.existsSync(path.join(install.data, "musica", ch.archivo)), "stored in the library");

      // The credit dialog opens by itself for a new upload.
      await page.locator("#credmodal.on").waitFor();
      assert.equal(await page.locator("#credmodal h2").innerText(), "🎵 Primera.m4a");
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === "credOrig");
      assert.match(await page.locator("#credInfo").innerText(), /Si no sabes de dónde salió o su licencia/);
      await page.locator("#credOrig").selectOption("ncs");
      assert.match(await page.locator("#credInfo").innerText(), /✎ Pide crédito/);
      assert.match(await page.locator("#credInfo").innerText(), /Ver licencia en NCS ↗/);
      await page.locator("#credOrig").selectOption("propia");
      assert.match(await page.locator("#credInfo").innerText(), /✔ No necesita crédito/);
      await page.locator("#credOrig").selectOption("ncs");
      await page.locator("#credGenre").fill("  rock pesado ");
      await page.locator("#credText").fill("  Música: Primera [NCS Release]  ");
      await shot(page, "41-music-credit");
      const genre = page.waitForResponse(r => r.url().endsWith("/api/musica/genero"));
      const after = await saved(page, () => page.locator("#credmodal .btn", { hasText: "Guardar" }).click());
      assert.equal((await genre).request().postDataJSON().genero, "rock pesado");
      assert.equal(after.musica[0].origen, "ncs");
      assert.equal(after.musica[0].credito, "Música: Primera [NCS Release]");
      await page.waitForFunction(() => MUSICA.songs().some(s => s.genero === "rock pesado"));
      const lib = await (await fetch(install.url + "api/musica")).json();
      assert.equal(lib.canciones.find(s => s.archivo === ch.archivo).genero, "rock pesado");
      // With a credit the channel no longer warns, and the note says music is on.
      assert.equal(await page.locator(".muslab .mbtn[title='De dónde salió y crédito']").innerText(), "✎");
      assert.match(await page.locator("#musinfo").innerText(), /^⚠ Lleva música: aunque sea gratis/);
      assert.doesNotMatch(await page.locator("#musinfo").innerText(), /sin crédito/);
      await page.waitForFunction(() => { const i = document.querySelector("#musLanes img.muswave"); return i && i.complete && i.naturalWidth > 0; });
    });

    await t.test("the Downloads item imports a song; a Downloads file named like a library song is not offered", async () => {
      const m = await menu(page);
      const text = await m.innerText();
      assert.ok(text.includes("🎵 Bajada.m4a"));
      assert.ok(!text.includes("🎵 Primera.m4a"), "named like a library song");
      assert.ok(!text.includes("YA LAS USASTE"), "the only library song is in use");
      const body = await saved(page, () => page.locator("#musmenu .mitem", { hasText: "Bajada.m4a" }).click());
      assert.equal(body.musica.length, 2);
      assert.equal(body.musica[1].nombre, "Bajada.m4a");
      assert.ok(page.posts.some(p => p.url === "/api/musica/descargas" && JSON.parse(p.body).nombre === "Bajada.m4a"));
      await closeCredit(page);
      // Without a credit and an origin the channel asks for one.
      assert.equal(await page.locator(".muslab .mbtn[title='De dónde salió y crédito']").nth(1).innerText(), "⚠✎");
      assert.match(await page.locator("#musinfo").innerText(), /1 sin crédito — presiona ⚠✎ si su licencia lo pide\./);
    });

    await t.test("names reach the page as text, and a fifth channel is refused", async () => {
      await saved(page, () => upload(page, files.odd));
      await closeCredit(page);
      assert.equal(await page.locator(".muslab .musname").nth(2).innerText(), "🎵 " + ODD_SONG.replace(/\.m4a$/, ""));
      assert.equal(await page.locator(".muslab b, #musLanes b").count(), 0);
      await saved(page, () => upload(page, files.third));
      await closeCredit(page);
      // A song over 120 MB is refused before a byte is sent.
      const big = path.join(install.root, "canciones", "Enorme.mp3");
      fs.closeSync(fs.openSync(big, "w"));
      fs.truncateSync(big, 120 * 1024 * 1024 + 1);
      const uploads = page.posts.filter(p => p.url.startsWith("/api/musica/subir")).length;
      await upload(page, big);
      await page.locator("#toast", { hasText: "La canción pesa más de 120 MB" }).waitFor();
      assert.equal(page.posts.filter(p => p.url.startsWith("/api/musica/subir")).length, uploads);
      const before = page.posts.filter(p => p.url === "/api/edicion").length;
      await upload(page, files.fourth);
      await page.locator("#toast", { hasText: "Máximo 4 canales de música por video" }).waitFor();
      await page.waitForTimeout(500);
      assert.equal(await page.evaluate(() => EDITOR.work().musica.length), 4);
      assert.equal(page.posts.filter(p => p.url === "/api/edicion").length, before, "nothing saved");
      assert.equal(await page.locator("#credmodal.on").count(), 0);
      await page.locator(".player").scrollIntoViewIfNeeded();
      await shot(page, "42-music-rows");
    });

    await t.test("a channel's switch, gain, fade and cross are saved", async () => {
      let body = await saved(page, () => page.locator(".muslab label.sw").nth(3).click());
      assert.equal(body.musica[3].on, false);
      assert.match(await page.locator("#musLanes .lane.mus").nth(3).innerText(), /🔇 Apagada en este video/);
      body = await saved(page, () => page.locator(".muslab input[type=range]").nth(2).fill("150"));
      assert.equal(body.musica[2].vol, 1.5);
      assert.equal(await page.locator(".muslab .musvol").nth(2).innerText(), "150%");
      body = await saved(page, () => page.locator(".muslab .mbtn[title='Fundido suave al entrar y salir cada pedazo']").nth(2).click());
      assert.equal(body.musica[2].fundido, true);
      body = await saved(page, () => page.locator(".muslab .mbtn[title='Quitar este canal']").nth(3).click());
      assert.deepEqual(body.musica.map(m => m.nombre), ["Primera.m4a", "Bajada.m4a", ODD_SONG]);
    });

    await t.test("dragging the waveform moves the song's start within the song", async () => {
      const { box, y } = await lane(page, 0);
      // Half the row to the left: 15 s of a 30 s video, inside the 20 s song.
      let body = await saved(page, () => dragX(page, box.x + box.width * 0.75, box.x + box.width * 0.25, y));
      assert.ok(near(body.musica[0].desde, 15, 0.3), String(body.musica[0].desde));
      assert.match(await page.locator("#musLanes .mtag").first().innerText(), /^canción desde 0:1[45]\.\d · 30\.0 s del video final$/);
      // Further right than the song's start: 0.
      body = await saved(page, () => dragX(page, box.x + box.width * 0.1, box.x + box.width * 0.95, y));
      assert.equal(body.musica[0].desde, 0);
      // A whole row to the left: the song's length less 1 s.
      body = await saved(page, () => dragX(page, box.x + box.width * 0.95, box.x + 2, y));
      const len = await page.evaluate(() => MUSICA.songLength(EDITOR.work().musica[0].archivo));
      assert.ok(len > 19 && len < 21, String(len));
      assert.ok(near(body.musica[0].desde, len - 1, 0.002), String(body.musica[0].desde));
    });

    await t.test("splitting, dragging the edges and silencing parts", async () => {
      // Too near the edge of the one part.
      await at(page, 0.1);
      const sent = page.posts.filter(p => p.url === "/api/edicion").length;
      await page.locator(".muslab .mbtn[title='Partir la música donde está la línea blanca']").first().click();
      await page.locator("#toast", { hasText: "Pon la línea blanca dentro de un pedazo de la música (no en la orilla)" }).waitFor();
      assert.equal(page.posts.filter(p => p.url === "/api/edicion").length, sent);
      await at(page, 10);
      let body = await saved(page, () => page.locator(".muslab .mbtn[title='Partir la música donde está la línea blanca']").first().click());
      assert.deepEqual(body.musica[0].partes, [{ a: 0, b: 10, on: true }, { a: 10, b: 30, on: true }]);
      assert.deepEqual(await page.evaluate(() => MUSICA.selected()), { c: 0, p: 1 });
      // 0.1 s beside the new cut: refused.
      await at(page, 10.1);
      await page.locator(".muslab .mbtn[title='Partir la música donde está la línea blanca']").first().click();
      await page.locator("#toast", { hasText: "Pon la línea blanca dentro de un pedazo de la música" }).waitFor();

      let L = await lane(page, 0);
      // The right part's left edge cannot pass the left part's end...
      body = await saved(page, () => dragX(page, L.x(10) + 3, L.x(4), L.y));
      assert.deepEqual(body.musica[0].partes[1], { a: 10, b: 30, on: true });
      // ...nor come nearer than 0.2 s to its own end.
      body = await saved(page, () => dragX(page, L.x(10) + 3, L.box.x + L.box.width + 40, L.y));
      assert.deepEqual(body.musica[0].partes[1], { a: 29.8, b: 30, on: true });
      // The left part's right edge stops at the next part's start.
      L = await lane(page, 0);
      body = await saved(page, () => dragX(page, L.x(10) - 3, L.box.x + L.box.width - 2, L.y));
      assert.deepEqual(body.musica[0].partes, [{ a: 0, b: 29.8, on: true }, { a: 29.8, b: 30, on: true }]);
      await page.locator(".player").scrollIntoViewIfNeeded();
      await shot(page, "43-music-parts");

      // A press without a move selects the part under it; Delete silences it.
      L = await lane(page, 0);
      await page.mouse.click(L.x(29.9), L.y);
      assert.deepEqual(await page.evaluate(() => MUSICA.selected()), { c: 0, p: 1 });
      body = await saved(page, () => page.keyboard.press("Delete"));
      assert.deepEqual(body.musica[0].partes[1], { a: 29.8, b: 30, on: false });
      assert.equal(await page.evaluate(() => EDITOR.work().piezas.every(p => p.on)), true, "the clip's pieces are untouched");
      assert.match(await page.locator("#musLanes .lane.mus").first().innerText(), /QUITADO/);
      // The last sounding part is refused.
      await page.mouse.click(L.x(12), L.y);
      assert.deepEqual(await page.evaluate(() => MUSICA.selected()), { c: 0, p: 0 });
      const before = page.posts.filter(p => p.url === "/api/edicion").length;
      await page.keyboard.press("Delete");
      await page.locator("#toast", { hasText: "Es el último pedazo de la música: mejor apaga el canal" }).waitFor();
      await page.waitForTimeout(450);
      assert.equal(page.posts.filter(p => p.url === "/api/edicion").length, before);
      // A click on the edit track gives the key back to the clip's pieces.
      const tl = await page.locator("#edtl").boundingBox();
      await page.mouse.click(tl.x + tl.width / 2, tl.y + 10);
      assert.equal(await page.evaluate(() => MUSICA.selected()), null);
    });

    await t.test("the preview's gain follows the parts and their fades", async () => {
      const cases = await page.evaluate(() => {
        const part = (a, b, fundido) => ({ partes: [{ a: a, b: b, on: true }], fundido: fundido });
        return [
          MUSICA.gain({ partes: [] }, 3),
          MUSICA.gain(part(2, 12, false), 2.03), MUSICA.gain(part(2, 12, false), 2.06), MUSICA.gain(part(2, 12, false), 12.5),
          MUSICA.gain(part(2, 12, true), 2.5), MUSICA.gain(part(2, 12, true), 3), MUSICA.gain(part(2, 12, true), 11.5),
          MUSICA.gain(part(2, 3.2, true), 2.6), MUSICA.gain(part(2, 3.2, true), 2.3),
        ];
      });
      const want = [1, 0.5, 1, 0, 0.5, 1, 0.5, 1, 0.5];
      cases.forEach((g, i) => assert.ok(near(g, want[i], 1e-6), i + ": " + g));
    });

    await t.test("the preview plays the channels that sound, and a lost song shows its line", async () => {
      await page.keyboard.press("p");
      await page.waitForFunction(() => MUSICA.players().length > 0);
      // Channels 0 to 2 are on; the third plays at full volume although its gain is 150 %.
      const playing = await page.evaluate(() => MUSICA.players().map(p => [p.c, decodeURIComponent(p.a.src.split("f=")[1])]));
      const names = await page.evaluate(() => EDITOR.work().musica.map(m => m.archivo));
      assert.deepEqual(playing, names.map((n, c) => [c, n]));
      await page.keyboard.press("p");
      await page.waitForFunction(() => MUSICA.players().length === 0);

      // The upload of the odd name leaves the library: its row says so.
      const lost = names[2];
      fs.rmSync(path.join(install.data, "musica", lost));
      await open(page, KILL);
      await open(page, LONG);
      assert.equal(await page.evaluate(() => EDITOR.work().musica[2].existe), false);
      assert.match(await page.locator("#musLanes .lane.mus").nth(2).innerText(), /⚠ No encuentro esta canción en la biblioteca de Tolvana/);
      assert.equal(await page.locator("#musLanes .lane.mus").nth(2).locator("img").count(), 0);
      await page.keyboard.press("p");
      await page.waitForFunction(() => MUSICA.players().length > 0);
      assert.deepEqual(await page.evaluate(() => MUSICA.players().map(p => p.c)), [0, 1]);
      await page.keyboard.press("p");
    });

    await t.test("another clip offers the songs used before", async () => {
      await open(page, KILL);
      const m = await menu(page);
      const text = await m.innerText();
      assert.ok(text.includes("YA LAS USASTE"));
      assert.ok(text.includes("🎵 Primera.m4a") && text.includes("0:20.0"), text);
      // A library song of unknown origin asks for its credit. Its dialog
      // takes the focus once, as it opens: a user who moves on at once (to the
      // genre) keeps the focus there after every timer of the opening has run.
      const moved = page.evaluate(() => new Promise(done => {
        const watch = new MutationObserver(() => {
          if (!$("#credmodal").classList.contains("on")) return;
          watch.disconnect();
          $("#credGenre").focus();
          setTimeout(() => done(document.activeElement.id), 300);
        });
        watch.observe($("#credmodal"), { attributes: true });
      }));
      const body = await saved(page, () => page.locator("#musmenu .mitem", { hasText: "Bajada.m4a" }).click());
      assert.equal(body.musica[0].nombre, "Bajada.m4a");
      assert.equal(await moved, "credGenre");
      await page.locator("#credmodal.on").waitFor();
      await page.keyboard.press("Escape");
      assert.equal(await page.locator("#credmodal.on").count(), 0);
    });

    await t.test("the libraries dialog and the search dialog open from the menu", async () => {
      await menu(page);
      await page.locator("#musmenu .mitem", { hasText: "Librerías de música gratis…" }).click();
      await page.locator("#libmodal.on").waitFor();
      assert.equal(await page.locator("#libmodal .libcard").count(), 6);
      const lib = await page.locator("#libmodal").innerText();
      for (const s of ["🎵 Música gratis para tus videos", "⚠ Antes de usar música, lee esto", "Abrir Pixabay ↗", "Abrir NCS ↗", "Cómo agregarla:"])
        assert.ok(lib.includes(s), s);
      await shot(page, "44-music-libraries");
      await page.keyboard.press("Escape");
      assert.equal(await page.locator("#libmodal.on").count(), 0);

      await menu(page);
      await page.locator("#musmenu .mitem", { hasText: "Buscar música gratis…" }).click();
      await page.locator("#srchmodal.on").waitFor();
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === "srchQ");
      assert.equal(await page.locator("#srchmodal .chip").count(), 8);
      // Escape leaves the search open; the backdrop closes it.
      await page.keyboard.press("Escape");
      assert.equal(await page.locator("#srchmodal.on").count(), 1);
      await shot(page, "45-music-search");
      await page.mouse.click(5, 5);
      assert.equal(await page.locator("#srchmodal.on").count(), 0);
      assert.deepEqual(page.errors, []);
      assert.deepEqual(context.foreign, []);
    });
  } finally {
    await context.cleanup();
    await install.close();
  }
});
