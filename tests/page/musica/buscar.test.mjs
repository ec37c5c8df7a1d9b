// The free-music search of the page, in a real browser against the real
// program, whose search reads the music services' answers from files of our
// own: licence colours, filters, the play button's addresses, the import of a
// result as a channel of the edit, and the director's suggestions.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, shot, pageOf, notePosts, openClip, answer, until } from "../tolvana.mjs";
import { musicFake, openverseItem, setOpenverse } from "./fake.mjs";
import { fakeGemini } from "../director/gemini.mjs";

const KILL = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4";
const ODD_TITLE = "<img src=x onerror=alert(1)> \"Q\" & 'Z'";
const TRACKS = [
  openverseItem("a1", "Libre total", "cc0"),
  openverseItem("a2", "Con crédito", "by"),
  openverseItem("a3", "Sin lucro", "by-nc"),
  openverseItem("a4", "Intacta", "by-nd"),
  openverseItem("a5", ODD_TITLE, "by", { url: "javascript:alert(1)" }),
];
// Colours of the licence lines: green, gold, red and orange.
const COLOURS = { libre: "rgb(52, 211, 153)", credito: "rgb(255, 216, 74)", nc: "rgb(248, 113, 113)", nd: "rgb(251, 146, 60)" };

async function openPage(context, install) {
  return pageOf(context, install, { watch: notePosts });
}

async function open(page, id) {
  await openClip(page, id);
}

async function searched(page, action) {
  const answer = page.waitForResponse(r => r.url().endsWith("/api/musica/buscar"));
  await action();
  const r = await answer;
  await page.waitForFunction(() => !BUSCAR.status().busy);
  return r.request().postDataJSON();
}

const rows = page => page.locator("#srchRes .srow");

test("the free-music search", async t => {
  const install = new Install();
  const fake = musicFake(install, TRACKS);
  await install.start();
  const context = await browser();
  const page = await openPage(context, install);
  try {
    await t.test("an example chip searches and the licences show their colours", async () => {
      await open(page, KILL);
      await page.locator(".edgrid .btn", { hasText: "＋ 🎵 Música" }).click();
      await page.locator("#musmenu .mitem", { hasText: "Buscar música gratis…" }).click();
      await page.locator("#srchmodal.on").waitFor();
      const body = await searched(page, () => page.locator("#srchmodal .chip", { hasText: "Phonk agresivo" }).click());
      assert.deepEqual(body, { texto: "Phonk agresivo", ia: false });
      assert.equal(await page.locator("#srchQ").inputValue(), "Phonk agresivo");
      assert.equal(await rows(page).count(), 5);
      assert.match(await page.locator("#srchSt").innerText(), /^Busqué «.+» · 5 canción\(es\)/);
      const lines = await page.locator("#srchRes .slic").evaluateAll(els => els.map(e => [e.className, getComputedStyle(e).color]));
      for (const [cls, colour] of lines) {
        const tipo = cls.replace("slic lic-", "");
        assert.equal(colour, COLOURS[tipo], cls);
      }
      assert.deepEqual(new Set(lines.map(l => l[0])), new Set(["slic lic-libre", "slic lic-credito", "slic lic-nc", "slic lic-nd"]));
      // Outside text is shown as text.
      assert.ok((await page.locator("#srchRes").innerText()).includes(ODD_TITLE));
      assert.equal(await page.locator("#srchRes img").count(), 0);
      await shot(page, "60-search-results");
    });

    await t.test("the filters hide non-commercial and no-derivative songs", async () => {
      await page.locator("#srchmodal label", { hasText: "Ocultar «solo sin fines de lucro»" }).click();
      assert.equal(await rows(page).count(), 4);
      await page.locator("#srchmodal label", { hasText: "Ocultar «no permite modificarla»" }).click();
      assert.equal(await rows(page).count(), 3);
      assert.equal(await page.locator("#srchRes .lic-nc, #srchRes .lic-nd").count(), 0);
      // A search whose songs are all of those two classes shows nothing, and counts 0.
      setOpenverse(fake, [TRACKS[2], TRACKS[3]]);
      await page.locator("#srchQ").fill("solo restringidas");
      await searched(page, () => page.locator("#srchQ").press("Enter"));
      assert.equal(await page.locator("#srchRes").innerText(), "Nada con esos filtros.");
      assert.match(await page.locator("#srchSt").innerText(), / · 0 canción\(es\)/);
      // The filters stay for the next opening.
      await page.locator("#srchmodal .btn", { hasText: "Cerrar" }).click();
      setOpenverse(fake, TRACKS);
      await page.evaluate(() => BUSCAR.open("editor", "otra vez"));
      await page.waitForFunction(() => !BUSCAR.status().busy && document.querySelectorAll("#srchRes .srow").length > 0);
      assert.equal(await page.locator("#srchNc").isChecked(), true);
      assert.equal(await page.locator("#srchNd").isChecked(), true);
      await page.locator("#srchmodal label", { hasText: "Ocultar «solo sin fines de lucro»" }).click();
      await page.locator("#srchmodal label", { hasText: "Ocultar «no permite modificarla»" }).click();
      assert.equal(await rows(page).count(), 5);
    });

    await t.test("a result is listened to only from an https address", async () => {
      const odd = rows(page).filter({ hasText: "onerror" });
      await odd.locator(".splay").click();
      await page.locator("#toast", { hasText: "No se pudo reproducir esa canción" }).waitFor();
      assert.equal(await page.evaluate(() => document.getElementById("srchAudio").getAttribute("src")), null);
      assert.equal(await odd.locator(".splay").innerText(), "▶");
    });

    await t.test("«⬇ Usar» on a no-derivative song asks first; on a credited one it imports and adds a channel", async () => {
      await rows(page).filter({ hasText: "Intacta" }).locator(".btn", { hasText: "⬇ Usar" }).click();
      assert.equal(await answer(page), "Esta canción NO permite modificarla (recortarla o mezclarla ya es modificarla). ¿Usarla de todos modos?");
      assert.equal(page.posts.filter(p => p.path === "/api/musica/importar").length, 0);

      const saved = page.waitForRequest(r => r.url().endsWith("/api/edicion"));
      await rows(page).filter({ hasText: "Con crédito" }).locator(".btn", { hasText: "⬇ Usar" }).click();
      const edit = (await saved).postDataJSON();
      const imp = page.posts.find(p => p.path === "/api/musica/importar").body.cancion;
      assert.equal(Object.keys(imp)[0], "genero");
      assert.equal(imp.id, "ov:a2");
      await page.locator("#toast", { hasText: "🎵 «Con crédito» agregada · su crédito ya va en la descripción" }).waitFor();
      assert.equal(await page.locator("#srchmodal.on").count(), 0);
      const ch = edit.musica[edit.musica.length - 1];
      assert.equal(ch.origen, "openverse");
      assert.match(ch.credito, /^Música: «Con crédito» de Autor a2 \(CC BY 4\.0\)/);
      assert.ok(fs.existsSync(path.join(install.data, "musica", ch.archivo)));
      assert.equal(await page.locator("#credmodal.on").count(), 0, "no credit question");
    });

    await t.test("the director's suggestions list five songs and «⬇ Usar» makes one the recipe's song", async () => {
      await page.locator(".side .tab", { hasText: "Director IA" }).click();
      await page.locator("#tab-director .btn", { hasText: "Armar sin IA" }).click();
      await page.locator("#dirGenre").fill("rock");
      const sug = page.waitForResponse(r => r.url().endsWith("/api/musica/buscar"));
      await page.locator("#dirGenre").press("Enter");
      await sug;
      await page.locator("#dirSug .srow").first().waitFor();
      // Without the no-derivative one, in the search's order.
      assert.equal(await page.locator("#dirSug .srow").count(), 4);
      assert.equal(await page.locator("#dirSug .lic-nd").count(), 0);
      assert.equal(await page.locator("#dirSug .srow.compact .btn", { hasText: "↗" }).count(), 0);
      await page.locator("#dirSug").scrollIntoViewIfNeeded();
      await shot(page, "61-director-suggestions");
      const plan = page.waitForRequest(r => r.url().endsWith("/api/director/plan"));
      await page.locator("#dirSug .srow", { hasText: "Libre total" }).locator(".btn", { hasText: "⬇ Usar" }).click();
      const recipe = (await plan).postDataJSON().receta;
      assert.equal(recipe.musica.genero, "rock");
      assert.ok(recipe.musica.archivo, "the imported file");
      await page.locator("#toast", { hasText: "🎵 Lista: «Libre total» va en tu video" }).waitFor();
      assert.deepEqual(page.errors, []);
    });

    await t.test("a search that reaches no music service says there is no connection", async () => {
      await page.locator(".side .tab", { hasText: "Clips y ranking" }).click();
      fs.rmSync(path.join(fake, "openverse.json"));
      fs.rmSync(path.join(fake, "jamendo.json"));
      await searched(page, () => page.evaluate(() => BUSCAR.open("editor", "sin internet")));
      assert.equal(await page.locator("#srchNc").isChecked(), false);
      assert.equal(await page.locator("#srchNd").isChecked(), false);
      assert.equal(await page.locator("#srchRes").innerText(),
        "Sin conexión: no se pudo llegar a los servicios de música. Revisa tu conexión a internet y busca otra vez.");
      assert.match(await page.locator("#srchSt").innerText(), /no respondió/);
      assert.deepEqual(page.errors, []);
    });
  } finally {
    await context.cleanup();
    await install.close();
  }
});

test("the search's AI stage", async t => {
  const install = new Install();
  const fake = musicFake(install, TRACKS.slice(0, 3));
  const gemini = await fakeGemini(install, JSON.stringify({ busqueda: "rock instrumental", genero: "rock" }));
  await install.start();
  const context = await browser();
  const page = await openPage(context, install);
  // The AI stage's requests wait here until the test lets them go.
  const held = [];
  let arrived = 0;
  await page.route("**/api/musica/buscar", async route => {
    if (route.request().postDataJSON().ia !== true) return route.continue();
    arrived++;
    await new Promise(r => held.push(r));
    await route.continue();
  });
  const heldCount = n => until(() => arrived >= n, n + " held searches");
  try {
    await t.test("new results of the AI stage go at the end; none new clears the note", async () => {
      await open(page, KILL);
      await page.evaluate(() => BUSCAR.open("editor", "rock uno"));
      await heldCount(1);
      assert.equal(await rows(page).count(), 3);
      assert.match(await page.locator("#srchSt").innerText(), /✨ La IA está buscando más opciones…/);
      setOpenverse(fake, TRACKS.slice(0, 3).concat([openverseItem("b1", "De la IA", "cc0")]));
      const answer = page.waitForResponse(r => r.url().endsWith("/api/musica/buscar") && r.request().postDataJSON().ia === true);
      held.shift()();
      await answer;
      await page.locator("#srchSt", { hasText: "✨ La IA agregó 1 más al final (buscó «" }).waitFor();
      const titles = await page.locator("#srchRes .stit").allInnerTexts();
      assert.equal(titles.length, 4);
      assert.match(titles[3], /^De la IA/);
      assert.match(await rows(page).nth(3).innerText(), /✨ IA · /);

      // Nothing new: the list stays and the note goes.
      setOpenverse(fake, TRACKS.slice(0, 3));
      await page.locator("#srchQ").fill("rock dos");
      await page.locator("#srchQ").press("Enter");
      await heldCount(2);
      const quiet = page.waitForResponse(r => r.url().endsWith("/api/musica/buscar") && r.request().postDataJSON().ia === true);
      held.shift()();
      await quiet;
      await page.waitForFunction(() => BUSCAR.status().note === "");
      assert.equal(await rows(page).count(), 3);
      assert.doesNotMatch(await page.locator("#srchSt").innerText(), /✨/);
    });

    await t.test("the AI answer of an older search is dropped", async () => {
      setOpenverse(fake, TRACKS.slice(0, 3).concat([openverseItem("c1", "Tarde", "cc0")]));
      await page.locator("#srchQ").fill("rock tres");
      await page.locator("#srchQ").press("Enter");
      await heldCount(3);
      setOpenverse(fake, TRACKS.slice(0, 2));
      await page.locator("#srchQ").fill("rock cuatro");
      await page.locator("#srchQ").press("Enter");
      await heldCount(4);
      const late = page.waitForResponse(r => r.url().endsWith("/api/musica/buscar") && r.request().postDataJSON().texto === "rock tres" && r.request().postDataJSON().ia === true);
      held.shift()();
      await late;
      await page.evaluate(() => new Promise(r => setTimeout(r, 50)));
      assert.equal(await rows(page).count(), 2);
      assert.doesNotMatch(await page.locator("#srchRes").innerText(), /Tarde/);
      held.shift()();
      await page.waitForFunction(() => BUSCAR.status().note === "");
      assert.deepEqual(page.errors, []);
    });
  } finally {
    for (const r of held) r();
    await context.cleanup();
    gemini.close();
    await install.close();
  }
});
