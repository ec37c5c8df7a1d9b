// The director tab in a real browser against the real program: the request
// box, its examples and history, the recipe built without the AI and every
// control that changes it, the delayed re-plan, the music choice and the
// free-music suggestions. The music services answer from files of our own.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, shot, which, pageOf, notePosts, answer } from "../tolvana.mjs";
import { musicFake } from "../musica/fake.mjs";

const RECIPE_KEYS = ["titulo", "resumen", "cantidad", "orden", "periodo", "arma", "requiere", "formato", "camara_lenta",
  "efectos", "musica", "audio_juego", "voz", "excluir", "no_entendido"];

function setUp(install) {
  // One library song, so that the song selector has a choice.
  const lib = path.join(install.data, "musica");
  fs.mkdirSync(lib, { recursive: true });
  execFileSync(which("ffmpeg"), ["-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=5",
    "-c:a", "aac", path.join(lib, "Himno.m4a")]);
  // The music search reads its answers from files of our own.
  musicFake(install);
}

async function openPage(context, install) {
  const page = await pageOf(context, install, { watch: notePosts });
  await page.locator(".side .tab", { hasText: "Director IA" }).click();
  await page.locator("#dirPrompt").waitFor();
  return page;
}

const sent = (page, route) => page.posts.filter(p => p.path === route);

// Runs an action and answers the recipe of the plan request it causes, once
// the program has answered it.
async function planned(page, action) {
  const answer = page.waitForResponse(r => r.url().endsWith("/api/director/plan"));
  await action();
  const body = (await answer).request().postDataJSON();
  await page.waitForFunction(() => DIRECTOR.idle());
  return body.receta;
}

test("the director tab", async t => {
  const install = new Install();
  setUp(install);
  await install.start();
  const context = await browser();
  const page = await openPage(context, install);
  try {
    await t.test("the examples fill the request box", async () => {
      const chips = page.locator("#dirChips .chip");
      assert.equal(await chips.count(), 4);
      const examples = await page.evaluate(() => DIRECTOR.examples());
      assert.equal(await chips.nth(0).innerText(), examples[0].slice(0, 88) + "…");
      assert.equal(await chips.nth(1).innerText(), examples[1]);
      await chips.nth(0).click();
      assert.equal(await page.locator("#dirPrompt").inputValue(), examples[0]);
      assert.equal(await page.evaluate(() => document.activeElement.id), "dirPrompt");
      assert.equal(await page.locator("#dirHist").innerText(), "");
      await shot(page, "50-director");
    });

    await t.test("a request of 3 characters is refused in the page; one of 4 is sent", async () => {
      for (const text of ["abc", "  abc  ", "ñé "]) {
        await page.locator("#dirPrompt").fill(text);
        await page.locator("#dirGo").click();
        await page.locator("#toast", { hasText: "Escribe qué video quieres" }).waitFor();
        assert.equal(await page.evaluate(() => document.activeElement.id), "dirPrompt");
      }
      assert.equal(sent(page, "/api/director/entender").length, 0);
      // Hold the program's answer to see the waiting state.
      let release;
      const gate = new Promise(r => { release = r; });
      await page.route("**/api/director/entender", async route => { await gate; await route.continue(); });
      await page.locator("#dirPrompt").fill(" abcd ");
      await page.locator("#dirGo").click();
      await page.locator("#dirSt", { hasText: "🧠 La IA está entendiendo tu pedido…" }).waitFor();
      assert.equal(await page.locator("#dirGo").isDisabled(), true);
      release();
      await page.waitForFunction(() => !document.getElementById("dirGo").disabled);
      await page.unroute("**/api/director/entender");
      assert.deepEqual(sent(page, "/api/director/entender").map(p => p.body), [{ pedido: "abcd" }]);
      // No AI key here: the reason shows in the status line.
      assert.match(await page.locator("#dirSt").innerText(), /^✖ \S/);
    });

    await t.test("«Armar sin IA» shows the starting recipe and asks for a plan at once", async () => {
      const recipe = await planned(page, () => page.locator("#tab-director .btn", { hasText: "Armar sin IA" }).click());
      assert.deepEqual(Object.keys(recipe), RECIPE_KEYS);
      assert.equal(recipe.cantidad, 5);
      assert.deepEqual(recipe.efectos, [{ cuando: "baja", sonidos: ["explosion"], visuales: ["destello"], volumen: 1 }]);
      assert.equal(recipe.musica, null);
      for (const h of ["✅ Entendí esto", "🎯 Qué bajas", "🎬 Video", "💥 Efectos", "🎵 Música", "🎞 Bajas elegidas"])
        await page.locator("#dirPlan h2", { hasText: h }).waitFor();
      assert.equal(await page.locator("#dirCount").inputValue(), "5");
      assert.equal(await page.locator("#dirSongSel option").first().innerText(), "Sin música");
      // The library songs arrive on their own and redraw the plan.
      await page.locator("#dirSongSel option", { hasText: "Himno.m4a" }).waitFor({ state: "attached" });
      await page.locator("#dirPlan").scrollIntoViewIfNeeded();
      await shot(page, "51-director-plan", true);
    });

    await t.test("«Cuántas» takes 1 to 20, and 5 for nothing or 0", async () => {
      for (const [typed, want] of [["0", 5], ["50", 20], ["", 5], ["3", 3], ["-4", 1], ["7", 7]]) {
        const recipe = await planned(page, async () => {
          await page.locator("#dirCount").fill(typed);
          await page.locator("#dirCount").press("Enter");
        });
        assert.equal(recipe.cantidad, want, typed);
        assert.equal(await page.locator("#dirCount").inputValue(), String(want), typed);
      }
    });

    await t.test("five quick changes send one plan request", async () => {
      const before = sent(page, "/api/director/plan").length;
      const recipe = await planned(page, () => page.evaluate(() => {
        const change = (id, value) => {
          const el = document.getElementById(id);
          if (typeof value === "boolean") el.checked = value; else el.value = value;
          el.dispatchEvent(new Event("change"));
        };
        change("dirOrder", "mejores");
        change("dirPeriod", "semana");
        change("dirArm", "francotirador");
        change("dirFormat", "horizontal");
        const sw = [...document.querySelectorAll("#dirPlan .dirsw")].find(l => l.textContent.includes("Solo tiros a la cabeza"));
        const box = sw.querySelector("input");
        box.checked = true;
        box.dispatchEvent(new Event("change"));
      }));
      await page.waitForTimeout(700);
      assert.equal(sent(page, "/api/director/plan").length, before + 1);
      assert.equal(recipe.orden, "mejores");
      assert.equal(recipe.periodo, "semana");
      assert.equal(recipe.arma, "francotirador");
      assert.equal(recipe.formato, "horizontal");
      assert.deepEqual(recipe.requiere, ["headshot"]);
      // "Cualquier arma" is no weapon at all.
      const back = await planned(page, () => page.locator("#dirArm").selectOption(""));
      assert.equal(back.arma, null);
      // The title changes the recipe without a new plan.
      const quiet = sent(page, "/api/director/plan").length;
      await page.locator("#dirTitle").fill("Mi video");
      await page.waitForTimeout(500);
      assert.equal(sent(page, "/api/director/plan").length, quiet);
      const titled = await planned(page, () => page.locator("#dirPlan .dirsw", { hasText: "Sonido del juego" }).click());
      assert.equal(titled.titulo, "Mi video");
      assert.equal(titled.audio_juego, false);
    });

    await t.test("at most 8 effect rules", async () => {
      let recipe;
      while (await page.locator("#dirRuleAdd").count())
        recipe = await planned(page, () => page.locator("#dirRuleAdd").click());
      assert.equal(recipe.efectos.length, 8);
      assert.deepEqual(recipe.efectos[7], { cuando: "headshot", sonidos: ["explosion_fuerte"], visuales: ["destello"], volumen: 1.2 });
      assert.equal(await page.locator("#dirPlan .dirrule").count(), 8);
      recipe = await planned(page, () => page.locator("#dirPlan .dirrule").nth(2).getByLabel("Quitar regla").click());
      assert.equal(recipe.efectos.length, 7);
      await page.locator("#dirRuleAdd").waitFor();
      // Chips add and remove effects of a rule; "Cuándo" changes it.
      recipe = await planned(page, () => page.locator("#dirPlan .dirrule").nth(0).locator(".chip", { hasText: "💨 Whoosh" }).click());
      assert.deepEqual(recipe.efectos[0].sonidos, ["explosion", "whoosh"]);
      recipe = await planned(page, () => page.locator("#dirPlan .dirrule").nth(0).locator(".chip", { hasText: "⚡ Destello" }).click());
      assert.deepEqual(recipe.efectos[0].visuales, []);
      recipe = await planned(page, () => page.locator("#dirWhen0").selectOption("ultima"));
      assert.equal(recipe.efectos[0].cuando, "ultima");
      assert.equal(await page.locator("#dirPlan .dirrule").nth(0).locator(".chip.on").count(), 2);
    });

    await t.test("the song and the genre: «Sin música» with a genre keeps the genre", async () => {
      const search = page.waitForRequest(r => r.url().endsWith("/api/musica/buscar"));
      let recipe = await planned(page, async () => {
        await page.locator("#dirGenre").fill("  rock pesado ");
        await page.locator("#dirGenre").press("Enter");
      });
      assert.deepEqual(recipe.musica, { archivo: null, sincronizar: "primer_impacto", volumen: 0.75, genero: "rock pesado" });
      // The suggestions search for the genre, without the AI stage.
      assert.deepEqual((await search).postDataJSON(), { texto: "rock pesado" });
      await page.locator("#dirSug", { hasText: "para «rock pesado»" }).waitFor();
      await page.locator("#dirSug", { hasText: "No encontré opciones; prueba «Ver más…» con otras palabras." }).waitFor();
      assert.equal(await page.locator("#dirSongSel option").first().innerText(), "Automática (por género)");
      assert.match(await page.locator("#dirPlan").innerText(), /No encontré esa música en tu biblioteca/);

      const file = (await (await fetch(install.url + "api/musica")).json()).canciones[0].archivo;
      recipe = await planned(page, () => page.locator("#dirSongSel").selectOption({ label: "Himno.m4a" }));
      assert.equal(recipe.musica.archivo, file);
      assert.equal(recipe.musica.genero, "rock pesado");
      recipe = await planned(page, () => page.locator("#dirSongSel").selectOption({ index: 0 }));
      assert.deepEqual(recipe.musica, { archivo: null, sincronizar: "primer_impacto", volumen: 0.75, genero: "rock pesado" });
      recipe = await planned(page, () => page.locator("#dirSync").selectOption("inicio"));
      assert.equal(recipe.musica.sincronizar, "inicio");
      // Without a song, an empty genre means no music.
      recipe = await planned(page, async () => {
        await page.locator("#dirGenre").fill("");
        await page.locator("#dirGenre").press("Enter");
      });
      assert.equal(recipe.musica, null);
      assert.equal(await page.locator("#dirSongSel option").first().innerText(), "Sin música");
      assert.equal(await page.locator("#dirSync").count(), 0);
    });

    await t.test("«Ver más…» opens the search with the suggestions' query", async () => {
      await page.locator("#dirGenre").fill("synthwave");
      await page.locator("#dirGenre").press("Enter");
      // The button of the earlier genre's answer is already there: wait for the
      // answer to this genre, so the request caught below is the search's own.
      await page.locator("#dirSug .sugh", { hasText: "«synthwave»" }).waitFor();
      const search = page.waitForRequest(r => r.url().endsWith("/api/musica/buscar"));
      await page.locator("#dirSug .btn", { hasText: "Ver más…" }).click();
      await page.locator("#srchmodal.on").waitFor();
      assert.deepEqual((await search).postDataJSON(), { texto: "synthwave", ia: false });
      assert.equal(await page.locator("#srchQ").inputValue(), "synthwave");
      assert.equal(await page.evaluate(() => BUSCAR.status().ctx), "director");
      await page.locator("#srchmodal .btn", { hasText: "Cerrar" }).click();
    });

    await t.test("the history comes from the browser's storage and fills the box", async () => {
      await page.evaluate(() => localStorage.setItem("tlv_dir_hist", JSON.stringify(["Mis bajas de hoy <b>", "Lo mejor de la semana"])));
      await page.locator(".side .tab", { hasText: "Exportados" }).click();
      await page.locator(".side .tab", { hasText: "Director IA" }).click();
      assert.equal(await page.locator("#dirHist .dirhl").innerText(), "RECIENTES");
      assert.deepEqual(await page.locator("#dirHist .dirh").allInnerTexts(), ["Mis bajas de hoy <b>", "Lo mejor de la semana"]);
      await page.locator("#dirHist .dirh").nth(1).click();
      // The request in the box («abcd», never understood) goes only when the user says so.
      assert.match(await answer(page, "Reemplazar pedido"), /^¿Reemplazar el pedido que escribiste\?/);
      assert.equal(await page.locator("#dirPrompt").inputValue(), "Lo mejor de la semana");
      // The plan is drawn again on entering the tab.
      assert.equal(await page.locator("#dirPlan .dirrule").count(), 7);
      // A history that cannot be read is no history.
      await page.evaluate(() => localStorage.setItem("tlv_dir_hist", "{no"));
      await page.locator(".side .tab", { hasText: "Exportados" }).click();
      await page.locator(".side .tab", { hasText: "Director IA" }).click();
      assert.equal(await page.locator("#dirHist").innerText(), "");
      assert.deepEqual(page.errors, []);
      assert.deepEqual(context.foreign, []);
    });
  } finally {
    await context.cleanup();
    await install.close();
  }
});
