// The embedded page in a real browser against the real program.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, shot, pageOf, VERSION, answer } from "../tolvana.mjs";

const KILL = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4";
const DEATH = "2026-12-04/Muertes/MRV_2026-12-04_20-30-00_muerte.mp4";
const ODD_FIXTURE = "2026-12-03/Bajas/MRV_2026-12-03_18-00-00_l'as & co.mp4";
// Every character that could end an attribute, a string or a tag.
const ODD = "2026-12-03/Bajas/MRV_2026-12-03_19-00-00_<b>\"x\"&'y'.mp4";
const ODD_ENEMY = "O'Brien \"<b>\" & Co";

const rows = page => page.locator("#list .row");
async function openPage(context, install) {
  return pageOf(context, install, { ready: null });
}

test("banners without ffmpeg and without a clips folder", async () => {
  const install = await new Install({ clips: false, ffmpeg: false, mirvo: true }).start();
  const context = await browser();
  try {
    const page = await openPage(context, install);
    await page.locator("#setup .banner").nth(1).waitFor();
    const banners = page.locator("#setup .banner");
    assert.equal(await banners.count(), 2);
    assert.match(await banners.nth(0).innerText(), /^Falta ffmpeg/);
    assert.match(await banners.nth(0).innerText(), /tools\\ffmpeg \(~100 MB\)/);
    assert.equal(await banners.nth(0).locator("button").innerText(), "⬇ Descargar ffmpeg");
    assert.match(await banners.nth(1).innerText(), /^No encuentro los clips de Mirvo/);
    assert.ok((await banners.nth(1).innerText()).includes("Busqué en " + install.clips + ". Graba con Mirvo"));
    // No encoder pill without ffmpeg; the recorder is installed and closed.
    const pills = await page.locator("#pills .pill").allInnerTexts();
    assert.deepEqual(pills, ["Mirvo cerrado", "falta ffmpeg", "IA sin clave"]);
    assert.deepEqual(await page.locator("#pills .pill").evaluateAll(els => els.map(e => e.className)),
      ["pill warn", "pill bad", "pill warn"]);
    const opened = page.waitForRequest(r => r.url().endsWith("/api/abrir"));
    await page.locator("#pills button", { hasText: "Abrir Mirvo" }).click();
    assert.deepEqual((await opened).postDataJSON(), { what: "mirvo" });
    await page.locator("#list .empty").waitFor();
    assert.equal(await page.locator("#list").innerText(),
      "No hay clips en este día. Mirvo los guarda solo cuando haces bajas o mueres (o con Ctrl+W).");
    assert.equal(await page.locator("#bestbox").innerText(), "");
    await shot(page, "01-sin-ffmpeg-sin-clips");
    assert.deepEqual(page.errors, []);
    assert.deepEqual(context.foreign, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});

test("the clips, the detail, jobs, exports and quitting", async t => {
  const install = new Install();
  install.addClip(ODD_FIXTURE, ODD, {
    duracion: 4.0,
    eventos: [{ tipo: "baja", segundo: 2.1, enemigo: ODD_ENEMY, arma: "AK-47" }],
  });
  await install.start();
  const context = await browser();
  const page = await openPage(context, install);
  const posts = [];
  page.on("request", r => { if (r.method() === "POST") posts.push({ url: r.url(), body: r.postDataJSON() }); });
  try {
    await t.test("the shell: title, version, pills, no banner", async () => {
      assert.equal(await page.title(), "Tolvana");
      await page.locator("#pills .pill").first().waitFor();
      assert.equal(await page.locator("#appVer").innerText(), "v" + VERSION);
      const pills = await page.locator("#pills .pill").allInnerTexts();
      assert.deepEqual(pills.slice(0, 3), ["Mirvo no encontrado", "ffmpeg listo", "IA sin clave"]);
      assert.equal(pills[3], "Codifica el procesador");  // NVENC fails here
      assert.equal(await page.locator("#setup .banner").count(), 0);
      assert.equal(await page.locator("#navBack").isDisabled(), true);
    });

    await t.test("the helpers: times, escaping and the message line", async () => {
      const cases = [[-3, "0:00.0"], [5, "0:05.0"], [75.2, "1:15.2"], [600, "10:00.0"], [59.96, "1:00.0"], [null, "0:00.0"]];
      for (const [s, want] of cases) assert.equal(await page.evaluate(v => fmt(v), s), want, String(s));
      assert.equal(await page.evaluate(() => esc(null)), "");
      assert.equal(await page.evaluate(() => esc(undefined)), "");
      assert.equal(await page.evaluate(() => esc("<b>\"x\" & 'y'")), "&lt;b&gt;&quot;x&quot; &amp; &#39;y&#39;");
      // A second message replaces the first and stays its own 3.2 s.
      await page.evaluate(() => { toast("uno"); toast("dos"); });
      assert.equal(await page.locator("#toast").innerText(), "dos");
      await page.locator("#toast").waitFor({ state: "hidden" });
    });

    await t.test("the list is ranked and the first clip opens", async () => {
      await page.locator("#detail .prop").first().waitFor();
      const ranks = await page.locator("#list .rank").allInnerTexts();
      assert.equal(ranks.length, 7);
      assert.deepEqual(ranks, ranks.map((_, i) => "#" + (i + 1)));
      const scores = (await page.locator("#list .score").allInnerTexts()).map(Number);
      assert.deepEqual(scores, [...scores].sort((a, b) => b - a));
      assert.equal(await rows(page).first().getAttribute("class"), "row on top");
      const widths = await page.locator("#list .bar > i").evaluateAll(els => els.map(e => e.style.width));
      assert.deepEqual(widths, scores.map(s => s + "%"));
      // The highlights: three medals and a montage of the five best with kills.
      const best = await page.locator("#bestbox .best-item").allInnerTexts();
      assert.equal(best.length, 4);
      assert.match(best[0], /^🥇/);
      assert.match(best[3], /^🎞 Montaje: lo mejor \(4 clips\)/);
      assert.match(await page.locator("#bestbox").innerText(), /lo que más te hace destacar en todos tus clips/);
      await shot(page, "02-clips");
    });

    await t.test("filters, order and days", async () => {
      const cases = [
        ["Muertes", "todos", [DEATH]],
        ["Manual", "2026-12-03", ["2026-12-03/Manual/MRV_2026-12-03_17-00-00_upper.MP4"]],
        ["Bajas", "2026-12-03", null],  // both kill clips of that day, in rank order
        ["Muertes", "2026-12-01", []],
      ];
      for (const [chip, day, want] of cases) {
        await page.selectOption("#dia", day);
        await page.locator("#chips .chip", { hasText: chip }).click();
        await page.waitForFunction(d => CLIPS.list().every(c => d === "todos" || c.id.startsWith(d)), day);
        const ids = await rows(page).evaluateAll(els => els.map(e => e.dataset.id));
        if (want === null) {
          assert.deepEqual(new Set(ids), new Set([ODD_FIXTURE, ODD]));
        } else {
          assert.deepEqual(ids, want, chip + " " + day);
        }
        if (!want || want.length) continue;
        assert.equal(await page.locator("#list").innerText(),
          "No hay clips de este tipo en este día. Mirvo los guarda solo cuando haces bajas o mueres (o con Ctrl+W).");
      }
      // One day with one kill clip: one highlight and no montage offer.
      await page.selectOption("#dia", "2026-12-04");
      await page.waitForFunction(() => CLIPS.list().length && CLIPS.list().every(c => c.id.startsWith("2026-12-04")));
      assert.deepEqual((await page.locator("#bestbox .best-item").allInnerTexts()).map(t => t.slice(0, 2)), ["🥇"]);
      assert.match(await page.locator("#bestbox").innerText(), /lo que más te hace destacar este día/);
      // "Más nuevos" sorts by date and time, newest first.
      await page.selectOption("#dia", "todos");
      await page.locator("#chips .chip", { hasText: "Todos" }).click();
      await page.waitForFunction(() => CLIPS.list().length === 7);
      await page.selectOption("#orden", "new");
      const when = await rows(page).evaluateAll(els => els.map(e => e.querySelector(".rowline").textContent.slice(0, 19)));
      assert.deepEqual(when, [...when].sort().reverse());
      await page.selectOption("#orden", "rank");
    });

    await t.test("names with quotes, angle brackets and ampersands", async () => {
      const row = rows(page).filter({ has: page.locator(".rowtitle") }).nth(await rows(page).evaluateAll(
        (els, id) => els.findIndex(e => e.dataset.id === id), ODD));
      await row.click();
      await page.waitForFunction(id => CLIPS.detail() && CLIPS.detail().id === id, ODD);
      await page.locator("#detail table.kills").waitFor();
      assert.match(await page.locator("#detail table.kills").innerText(), /O'Brien "<b>" & Co/);
      assert.equal(await page.locator("#detail table.kills b").count(), 0);
      assert.equal(await page.locator("#vid").getAttribute("src"), "/media?id=" + encodeURIComponent(ODD));
      // Ticking it sends the id unchanged.
      await row.locator(".tick").click();
      assert.equal(await page.locator("#selcount").innerText(), "1 elegido");
      assert.equal(await row.locator(".tick").getAttribute("class"), "tick on");
      await page.locator("#selbar .btn", { hasText: "Desmarcar" }).click();
      assert.equal(await page.locator("#selbar").isHidden(), true);
      assert.deepEqual(page.errors, []);
      await shot(page, "03-nombres-raros");
    });

    await t.test("the detail of a kill clip and its proposals", async () => {
      await rows(page).nth(await rows(page).evaluateAll((els, id) => els.findIndex(e => e.dataset.id === id), KILL)).click();
      await page.waitForFunction(id => CLIPS.detail() && CLIPS.detail().id === id, KILL);
      const kills = page.locator("#detail table.kills tbody tr");
      assert.equal(await kills.count(), 1);
      assert.match(await kills.first().innerText(), /0:02\.6\s+xXSniper07Xx nv 120\s+Tiro a la cabeza/);
      assert.match(await page.locator("#detail").innerText(), /Mirvo: Una baja limpia con francotirador\./);
      const props = page.locator("#props .prop");
      assert.equal(await props.count(), 2);
      assert.match(await props.nth(0).locator("h3").innerText(), /^📱/);
      assert.match(await props.nth(1).locator("h3").innerText(), /^🖥/);
      assert.match(await props.nth(0).locator(".prop-info").innerText(), /^1080×1920 · 60 fps · [\d.]+ s · cámara lenta/);
      assert.match(await props.nth(1).locator(".prop-info").innerText(), /⚠ Twitch solo deja subir videos/);
      assert.equal(await props.nth(0).locator(".prop-h .btn").innerText(), "⬇ Crear video");
      assert.equal(await props.nth(0).locator(".prop-h .btn.pri").count(), 1);
      assert.equal(await props.nth(1).locator(".prop-h .btn.pri").count(), 0);
      // A platform chosen for an orientation stays chosen for the next clip
      // that offers it, with its own texts.
      const chips = props.nth(0).locator(".platchips .chip");
      const names = await chips.allInnerTexts();
      assert.deepEqual(names.slice(0, 2), ["TikTok", "YouTube Shorts"]);
      assert.equal(await props.nth(0).locator(".platchips .chip.on").innerText(), "TikTok");
      await chips.nth(1).click();
      assert.equal(await page.evaluate(() => CLIPS.platform(0).clave), "shorts");
      assert.equal(await page.locator("#props .prop").nth(0).locator(".platchips .chip.on").innerText(), "YouTube Shorts");
      assert.equal(await page.locator("#props .prop").nth(0).locator(".btns .btn").nth(2).innerText(), "Abrir YouTube Shorts para subir");
      const other = await rows(page).evaluateAll((els, id) => els.findIndex(e => e.dataset.id === id), ODD_FIXTURE);
      await rows(page).nth(other).click();
      await page.waitForFunction(id => CLIPS.detail() && CLIPS.detail().id === id && document.querySelector("#props .prop"), ODD_FIXTURE);
      assert.equal(await page.locator("#props .prop").nth(0).locator(".platchips .chip.on").innerText(), "YouTube Shorts");
      const title = await page.evaluate(() => CLIPS.detail().propuestas[0].plataformas.find(p => p.clave === "shorts").titulo);
      assert.equal(await page.locator("#props .prop").nth(0).locator(".ptext b").innerText(), title.trim());
      const copied = await page.evaluate(() => CLIPS.platform(0).titulo);
      assert.equal(copied, title);
      await rows(page).nth(await rows(page).evaluateAll((els, id) => els.findIndex(e => e.dataset.id === id), KILL)).click();
      await page.waitForFunction(id => CLIPS.detail() && CLIPS.detail().id === id && document.querySelector("#props .prop"), KILL);
      await shot(page, "04-detalle", true);
    });

    await t.test("tabs and back history", async () => {
      const order = ["exportados", "director", "ajustes", "ayuda", "clips"];
      for (const tab of order) await page.locator(`.side [data-tab="${tab}"]`).click();
      assert.equal(await page.locator("#topTitle").innerText(), "Clips y ranking");
      await page.locator('.side [data-tab="ajustes"]').click();
      await page.locator("#s_video_codificador").waitFor();
      await shot(page, "05-ajustes");
      assert.doesNotMatch(await page.locator("#tab-ajustes").innerText(), /aún no está disponible/);
      await page.locator("#navBack").click();
      const seen = [];
      for (let i = 0; i < 5; i++) {
        await page.locator("#navBack").click();
        seen.push(await page.evaluate(() => CUR_TAB));
      }
      assert.deepEqual(seen, ["ayuda", "ajustes", "director", "exportados", "clips"]);
      assert.equal(await page.locator("#navBack").isDisabled(), true);
      // Choosing the shown tab leaves the history alone.
      await page.locator('.side [data-tab="clips"]').click();
      assert.equal(await page.locator("#navBack").isDisabled(), true);
      // 21 changes: the oldest falls out of the history of 20.
      const cycle = ["director", "exportados"];
      for (let i = 0; i < 21; i++) await page.locator(`.side [data-tab="${cycle[i % 2]}"]`).click();
      let backs = 0;
      while (!(await page.locator("#navBack").isDisabled())) { await page.locator("#navBack").click(); backs++; }
      assert.equal(backs, 20);
      assert.equal(await page.evaluate(() => CUR_TAB), "director");
      await page.locator("#navHome").click();
      assert.equal(await page.locator("#tab-clips").isVisible(), true);
      // Refresh reloads the view and keeps the open clip.
      const open = await page.evaluate(() => CLIPS.current());
      await page.locator("#navRef").click();
      await page.locator("#toast", { hasText: "Vista actualizada" }).waitFor();
      assert.equal(await page.evaluate(() => CLIPS.current()), open);
      assert.equal(await page.locator("#list .row.on").getAttribute("data-id"), open);
    });

    await t.test("a narrow window narrows the side bar and stacks the columns", async () => {
      await page.setViewportSize({ width: 880, height: 800 });
      assert.equal(await page.locator("aside.side").evaluate(e => e.offsetWidth), 76);
      assert.equal(await page.locator(".brand-txt").isHidden(), true);
      const left = await page.locator(".left").boundingBox();
      const right = await page.locator(".right").boundingBox();
      assert.ok(right.y >= left.y + left.height, "the detail goes below the list");
      await shot(page, "09-ventana-estrecha");
      await page.setViewportSize({ width: 1440, height: 900 });
    });

    await t.test("Crear video: progress in the proposal and the tray, then the finished video", async () => {
      const vertical = page.locator("#props .prop").nth(0);
      const horizontal = page.locator("#props .prop").nth(1);
      await page.evaluate(() => { document.getElementById("vid").dataset.mark = "same"; });
      await vertical.locator(".prop-h .btn").click();
      // While it runs only its own orientation's button is disabled, and the
      // stage and percentage show under a progress bar.
      await vertical.locator(".prop-h .btn", { hasText: "Creando…" }).waitFor();
      assert.equal(await vertical.locator(".prop-h .btn").isDisabled(), true);
      assert.equal(await horizontal.locator(".prop-h .btn").isDisabled(), false);
      await vertical.locator(".jobline .bar").waitFor();
      assert.match(await vertical.locator(".jobline .small").innerText(), /^\S.* · \d+%/);
      const card = page.locator("#jobs .job").first();
      assert.equal(await card.locator("b").innerText(), "Vertical 9:16 · Baja con tiro a la cabeza 🎯");
      assert.equal(await card.getAttribute("data-id"), "exp:vertical:" + KILL);
      await page.locator("#propsCard").scrollIntoViewIfNeeded();
      await shot(page, "06-exportando");
      await page.locator("#toast", { hasText: "Video listo ✔" }).waitFor({ timeout: 300000 });
      await vertical.locator(".okline", { hasText: "✔ Listo" }).waitFor();
      assert.deepEqual(await vertical.locator(".jobline .btn").allInnerTexts(),
        ["▶ Ver", "📂 Mostrar en carpeta", "▶️ YouTube", "🎵 TikTok"]);
      assert.equal(await card.locator(".job-s").innerText(), "Listo");
      assert.deepEqual(await card.locator(".btns .btn").allInnerTexts(), ["▶ Ver", "📂 Carpeta"]);
      // The proposal was redrawn, the player was not.
      assert.equal(await page.evaluate(() => document.getElementById("vid").dataset.mark), "same");
      const job = await page.evaluate(() => TRABAJOS.list()[0]);
      const played = page.waitForRequest(r => r.url().endsWith("/api/abrir"));
      await card.locator(".btns .btn", { hasText: "▶ Ver" }).click();
      assert.deepEqual((await played).postDataJSON(), { what: "reproducir", path: job.salida });
      await shot(page, "07-video-listo");
    });

    await t.test("cancelling an export shows Cancelado", async () => {
      const horizontal = page.locator("#props .prop").nth(1);
      await horizontal.locator(".prop-h .btn").click();
      await horizontal.locator(".jobline .btn", { hasText: "✕ Cancelar" }).click();
      await horizontal.locator(".jobline", { hasText: "Cancelado" }).waitFor();
      await page.locator("#toast", { hasText: "Cancelado: no se guardó nada" }).waitFor();
      const card = page.locator("#jobs .job").first();
      assert.equal(await card.locator(".job-s").innerText(), "Cancelado");
      assert.equal(await card.locator(".btns").count(), 0);
      assert.equal(await horizontal.locator(".okline").count(), 0);
      // A closed card stays closed at every later poll.
      await card.locator(".x").click();
      await page.waitForFunction(() => document.querySelectorAll("#jobs .job").length === 1);
      await page.waitForResponse(r => r.url().endsWith("/api/trabajos"));
      assert.equal(await page.locator("#jobs .job").count(), 1);
    });

    await t.test("a video made but not listed says so on its proposal and its card", async () => {
      // The log's name is taken by a folder while this export runs.
      const log = path.join(install.out, "exportados.jsonl");
      fs.renameSync(log, log + ".antes");
      fs.mkdirSync(log);
      try {
        const horizontal = page.locator("#props .prop").nth(1);
        await horizontal.locator(".prop-h .btn").click();
        const notice = "El video se guardó, pero no se pudo agregar a la lista de exportados";
        await horizontal.locator(".jobline .warnline", { hasText: "⚠ " + notice }).waitFor({ timeout: 300000 });
        assert.equal(await horizontal.locator(".okline").count(), 0);
        assert.deepEqual(await horizontal.locator(".jobline .btn").allInnerTexts(),
          ["▶ Ver", "📂 Mostrar en carpeta", "▶️ YouTube", "🎵 TikTok"]);
        const card = page.locator("#jobs .job").first();
        assert.equal(await card.locator(".job-s").innerText(), notice);
        assert.deepEqual(await card.locator(".btns .btn").allInnerTexts(), ["▶ Ver", "📂 Carpeta"]);
        await page.locator("#propsCard").scrollIntoViewIfNeeded();
        await shot(page, "07-video-sin-anotar");
      } finally {
        fs.rmdirSync(log);
        fs.renameSync(log + ".antes", log);
      }
    });

    await t.test("an AI analysis that fails shows its error above the kills", async () => {
      await page.locator("#aiBtn").click();
      await page.waitForFunction(() => { const j = TRABAJOS.list().find(j => j.tipo === "ia" && j.clip === CLIPS.current()); return j && !j.corriendo; }, null, { timeout: 300000 });
      // No AI key is set up here, so the analysis cannot succeed.
      const job = await page.evaluate(() => TRABAJOS.list().find(j => j.tipo === "ia" && j.clip === CLIPS.current()));
      assert.ok(job.error);
      await page.locator("#aiErr .errban").waitFor();
      assert.equal(await page.locator("#aiErr .errban").innerText(), "IA · " + job.error);
      assert.equal(await page.locator("#aiBtn").isDisabled(), false);
    });

    await t.test("two ticked clips start a montage in tick order", async () => {
      const second = await rows(page).evaluateAll((els, id) => els.findIndex(e => e.dataset.id === id), DEATH);
      const first = await rows(page).evaluateAll((els, id) => els.findIndex(e => e.dataset.id === id), ODD);
      await rows(page).nth(second).locator(".tick").click();
      await rows(page).nth(first).locator(".tick").click();
      assert.equal(await page.locator("#selcount").innerText(), "2 elegidos");
      await page.locator("#selbar .btn", { hasText: "Montaje horizontal" }).click();
      await page.locator("#toast", { hasText: "Montaje en camino: mira el avance abajo a la derecha" }).waitFor();
      const sent = posts.filter(p => p.url.endsWith("/api/montaje")).pop();
      assert.deepEqual(sent.body, { ids: [DEATH, ODD], formato: "horizontal" });
      const card = page.locator("#jobs .job").first();
      await page.locator("#jobs .job b", { hasText: "Montaje" }).waitFor();
      assert.equal(await card.locator("b").innerText(), "Montaje de 2 clips · horizontal");
      // Cancelled from the tray.
      await card.locator(".btn", { hasText: "✕ Cancelar" }).click();
      await page.locator("#toast", { hasText: "Cancelado: no se guardó nada" }).waitFor();
      assert.equal(await card.locator(".job-s").innerText(), "Cancelado");
      // Ticked clips stay ticked across days until cleared.
      await page.selectOption("#dia", "2026-12-01");
      await page.waitForFunction(() => CLIPS.list().every(c => c.id.startsWith("2026-12-01")));
      assert.equal(await page.locator("#selcount").innerText(), "2 elegidos");
      await page.locator("#selbar .btn", { hasText: "Desmarcar" }).click();
      await page.selectOption("#dia", "todos");
      await page.waitForFunction(() => CLIPS.list().length === 7);
    });

    await t.test("the exports tab shows the finished video with its cover", async () => {
      await page.locator('.side [data-tab="exportados"]').click();
      const tile = page.locator("#exports .tile");
      await tile.first().waitFor();
      assert.equal(await tile.count(), 1);
      const record = await page.evaluate(() => EXPORTADOS.videos()[0]);
      assert.equal(await tile.locator("b").innerText(), "Baja con tiro a la cabeza 🎯");
      assert.match(await tile.locator(".small").innerText(), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d · 9:16 · [\d.]+ s$/);
      const cover = tile.locator("img");
      assert.equal(await cover.getAttribute("src"), "/media?f=" + encodeURIComponent(record.archivo.replace(/\.mp4$/, ".jpg")));
      await page.waitForFunction(() => document.querySelector("#exports .tile img").naturalWidth > 0);
      assert.equal(await page.locator("#outDir").innerText(), install.out);
      await shot(page, "08-exportados");
      await page.locator("#navHome").click();
    });

    await t.test("no errors and nothing loaded from elsewhere", async () => {
      assert.deepEqual(page.errors, []);
      assert.deepEqual(context.foreign, []);
    });

    await t.test("Salir ends the program", async () => {
      await page.locator("#quitBtn").click();
      assert.equal(await answer(page, "Cerrar Tolvana"), "¿Cerrar Tolvana? (los videos que se estén creando se detienen)");
      await page.locator("text=Tolvana se cerró. Puedes cerrar esta ventana.").waitFor();
      assert.equal(await install.exited, 0);
    });
  } finally {
    await context.cleanup();
    await install.close();
  }
});
