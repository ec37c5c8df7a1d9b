// The director tab with the whole road, in a real browser against the real
// program: the AI (a Gemini service of our own on 127.0.0.1) understands the
// request, the program plans the fixture's kills, kills are taken out and
// brought back, a stale plan never replaces a newer one, the AI listens to a
// song without genre and analyses the clips a weapon filter cannot judge, and "🎬 Crear video" renders the montage with real
// ffmpeg until the exports tab lists it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, shot, which, pageOf } from "../tolvana.mjs";
import { musicFake } from "../musica/fake.mjs";
import { fakeGemini, MODEL } from "./gemini.mjs";

const RECIPE = {
  titulo: "Mis bajas 🔥", resumen: "Junto tus últimas bajas con una explosión en cada una.", cantidad: 5, orden: "recientes",
  periodo: "todo", arma: null, requiere: [], formato: "vertical", camara_lenta: false,
  efectos: [{ cuando: "baja", sonidos: ["explosion"], visuales: ["destello"], volumen: 1 }],
  musica: null, audio_juego: true, voz: true, no_entendido: ["bailar <b>salsa</b>"],
};
// The same model answers the understanding (the recipe's keys) and the
// listening (genre, tags and energy); each reads only its own keys.
const ANSWER = { ...RECIPE, genero: "rock pesado", etiquetas: ["guitarra", "rápida"], energia: 8 };
const ODD_ENEMY = "O'Brien \"<b>\" & Co";

async function openPage(context, install) {
  const page = await pageOf(context, install, {
    watch: page => {
      page.plans = [];
      page.on("request", r => { if (r.url().endsWith("/api/director/plan")) page.plans.push(r.postDataJSON().receta); });
    },
  });
  await page.locator(".side .tab", { hasText: "Director IA" }).click();
  await page.locator("#dirPrompt").waitFor();
  return page;
}

async function ask(page, text) {
  await page.locator("#dirPrompt").fill(text);
  const answer = page.waitForResponse(r => r.url().endsWith("/api/director/entender"));
  await page.locator("#dirGo").click();
  const r = await (await answer).json();
  await page.waitForFunction(() => !document.getElementById("dirGo").disabled);
  return r;
}

async function replanned(page, action) {
  const answer = page.waitForResponse(r => r.url().endsWith("/api/director/plan"));
  await action();
  const r = await (await answer).json();
  await page.waitForFunction(() => DIRECTOR.idle());
  return r;
}

const tiles = page => page.locator("#dirPlan .dirtile");

test("the director with the AI, the plan and the render", async t => {
  const install = new Install();
  musicFake(install);
  // One library song without a genre.
  fs.mkdirSync(path.join(install.data, "musica"));
  execFileSync(which("ffmpeg"), ["-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=40",
    "-c:a", "aac", path.join(install.data, "musica", "Himno.m4a")]);
  // A kill clip whose weapon the recorder did not say.
  fs.mkdirSync(path.join(install.clips, "2026-12-05", "Bajas"), { recursive: true });
  install.addClip("2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4", "2026-12-05/Bajas/MRV_2026-12-05_09-00-00_sinarma.mp4",
    { duracion: 4.0, eventos: [{ tipo: "baja", segundo: 2.6, enemigo: "Nadie" }] });
  const gemini = await fakeGemini(install, JSON.stringify(ANSWER));
  await install.start();
  const context = await browser();
  const page = await openPage(context, install);
  try {
    await t.test("a request is understood, planned and kept in the history", async () => {
      const r = await ask(page, "  mis últimas bajas con explosión  ");
      assert.equal(r.ok, true);
      assert.equal(gemini.requests().length, 1);
      await page.locator("#dirPlan h2", { hasText: "✅ Entendí esto" }).waitFor();
      const text = await page.locator("#dirPlan").innerText();
      assert.ok(text.includes(RECIPE.resumen));
      assert.ok(text.includes("Tu pedido: «mis últimas bajas con explosión»"));
      assert.ok(text.includes(MODEL));
      assert.ok(text.includes("No lo puedo hacer: bailar <b>salsa</b>"));
      assert.equal(await page.locator("#dirPlan .dirwarn b").count(), 0);
      assert.equal(await page.locator("#dirSt").innerText(), "");
      assert.equal(await page.locator("#dirTitle").inputValue(), RECIPE.titulo);
      assert.deepEqual(await page.evaluate(() => DIRECTOR.history()), ["mis últimas bajas con explosión"]);
      assert.equal(await tiles(page).count(), r.plan.bajas.length);
      assert.ok(r.plan.bajas.length >= 3, String(r.plan.bajas.length));
      // Enemy names from the clips are text.
      assert.ok((await page.locator("#dirPlan .dirtiles").innerText()).includes(ODD_ENEMY));
      await shot(page, "55-director-understood", true);
    });

    await t.test("the history keeps 8 requests, newest first, without repeats", async () => {
      for (let i = 1; i <= 8; i++) await ask(page, "pedido número " + i);
      await ask(page, "pedido número 3");
      const hist = await page.evaluate(() => DIRECTOR.history());
      assert.equal(hist.length, 8);
      assert.equal(hist[0], "pedido número 3");
      assert.equal(hist.filter(h => h === "pedido número 3").length, 1);
      assert.ok(!hist.includes("mis últimas bajas con explosión"), "the oldest is pushed out");
      assert.equal(await page.locator("#dirHist .dirh").count(), 8);
    });

    await t.test("✕ on two kills, then «↩ Recuperar las 2 que quitaste»", async () => {
      const before = await tiles(page).count();
      const keys = await page.evaluate(() => DIRECTOR.plan().bajas.map(k => k.key));
      let r = await replanned(page, () => tiles(page).nth(0).getByLabel("Quitar esta baja").click());
      assert.deepEqual(r.plan.receta.excluir, [keys[0]]);
      r = await replanned(page, () => tiles(page).nth(0).getByLabel("Quitar esta baja").click());
      assert.deepEqual(r.plan.receta.excluir, [keys[0], keys[1]]);
      assert.equal(await tiles(page).count(), before - 2);
      const recover = page.locator("#dirRecover");
      assert.equal(await recover.innerText(), "↩ Recuperar las 2 que quitaste");
      r = await replanned(page, () => recover.click());
      assert.deepEqual(r.plan.receta.excluir, []);
      assert.equal(await tiles(page).count(), before);
      assert.equal(await page.locator("#dirRecover").count(), 0);
    });

    await t.test("an older plan answer never replaces a newer one", async () => {
      // Hold the answer to the first change until the second one is shown.
      let release;
      const gate = new Promise(r => { release = r; });
      let held = 0;
      await page.route("**/api/director/plan", async route => {
        if (held++ === 0) await gate;
        await route.continue();
      });
      await page.locator("#dirCount").fill("3");
      await page.locator("#dirCount").press("Enter");
      await page.waitForFunction(() => DIRECTOR.idle());
      const second = page.waitForResponse(r => r.url().endsWith("/api/director/plan") && r.request().postDataJSON().receta.cantidad === 2);
      await page.locator("#dirCount").fill("2");
      await page.locator("#dirCount").press("Enter");
      await second;
      await page.waitForFunction(() => DIRECTOR.plan().receta.cantidad === 2 && DIRECTOR.plan().bajas.length === 2);
      const first = page.waitForResponse(r => r.url().endsWith("/api/director/plan") && r.request().postDataJSON().receta.cantidad === 3);
      release();
      await first;
      await page.evaluate(() => new Promise(r => setTimeout(r, 50)));
      assert.equal(await page.evaluate(() => DIRECTOR.plan().receta.cantidad), 2);
      assert.equal(await tiles(page).count(), 2);
      await page.unroute("**/api/director/plan");
    });

    await t.test("music not in the library: the AI listens to the songs without genre", async () => {
      await replanned(page, async () => {
        await page.locator("#dirGenre").fill("rock pesado");
        await page.locator("#dirGenre").press("Enter");
      });
      assert.match(await page.locator("#dirPlan").innerText(), /No encontré esa música en tu biblioteca/);
      const listen = page.locator("#dirPlan .btn", { hasText: "🎧 Que la IA escuche mi biblioteca (1)" });
      await listen.click();
      await page.locator("#toast", { hasText: "Biblioteca escuchada ✔" }).waitFor();
      await page.locator("#dirPlan .dirsong", { hasText: "Himno.m4a" }).waitFor();
      assert.match(await page.locator("#dirPlan .dirsong").innerText(), /^🎵 Himno\.m4a · rock pesado — su parte más intensa empieza en \d+:\d\d\.\d y la pongo justo en el impacto\.$/);
      assert.equal(await page.locator("#dirPlan .btn", { hasText: "🎧" }).count(), 0);
      assert.match(await page.locator("#dirSongSel").innerText(), /Himno\.m4a · rock pesado/);
    });

    await t.test("«🎬 Crear video» renders the montage, and the exports tab lists it", async () => {
      await page.locator("#dirTitle").fill("Director de prueba");
      await page.locator("#dirCreate").click();
      await page.locator("#toast", { hasText: "🎬 Creando tu video…" }).waitFor();
      await page.locator("#dirPlan .dirfoot .okline", { hasText: "✔ Listo" }).waitFor({ timeout: 600000 });
      const foot = await page.locator("#dirPlan .dirfoot").innerText();
      assert.ok(foot.includes("▶ Ver") && foot.includes("📂 Mostrar en carpeta"), foot);
      const job = await page.evaluate(() => TRABAJOS.list().find(j => j.tipo === "director"));
      assert.equal(job.error, null);
      assert.match(job.nombre, /Director de prueba/);
      await shot(page, "56-director-done", true);
      await page.locator(".side .tab", { hasText: "Exportados" }).click();
      await page.locator("#exports .tile", { hasText: "Director de prueba" }).waitFor();
    });
    await t.test("clips the weapon filter cannot judge are analysed by the AI", async () => {
      await page.locator(".side .tab", { hasText: "Director IA" }).click();
      await replanned(page, () => page.locator("#dirArm").selectOption("francotirador"));
      const analyse = page.locator("#dirPlan .btn", { hasText: /^🧠 Analizar \d+ clip\(s\) con IA$/ });
      await analyse.waitFor();
      const pending = await page.evaluate(() => DIRECTOR.plan().pendientes);
      assert.equal(await analyse.innerText(), "🧠 Analizar " + pending.length + " clip(s) con IA");
      assert.match(await page.locator("#dirPlan .dirwarn").innerText(), /1–2 min por clip · gratis con el límite diario de Gemini · se guarda/);
      const sent = page.waitForRequest(r => r.url().endsWith("/api/director/analizar"));
      await analyse.click();
      assert.deepEqual((await sent).postDataJSON(), { ids: pending });
      await page.locator("#toast", { hasText: "Clips analizados ✔" }).waitFor();
      await page.waitForFunction(() => !(DIRECTOR.plan().pendientes || []).length);
      assert.equal(await page.locator("#dirPlan .btn", { hasText: "🧠 Analizar" }).count(), 0);
      assert.deepEqual(page.errors, []);
      assert.deepEqual(context.foreign, []);
    });

  } finally {
    await context.cleanup();
    gemini.close();
    await install.close();
  }
});
