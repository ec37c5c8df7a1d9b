// A key pressed twice acts once, where it was pressed: a control that turns
// busy keeps the focus, and one that goes away leaves it on its list or
// section, never on a neighbouring control (where the second press would
// archive, render, switch, change a tab or remove the next row) and never
// on the body. Each case: the first press and the state it leads to, where
// the focus is then, and that the second press did nothing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, pageOf } from "../tolvana.mjs";
import { fakeGemini } from "../director/gemini.mjs";
import { where, press, noteSent, sent, heldUpdates } from "./foco.mjs";

const tab = (page, name) => page.locator(".side .tab", { hasText: name }).click();
const planIdle = page => page.waitForFunction(() => DIRECTOR.idle() && DIRECTOR.plan());
const rules = page => page.evaluate(() => DIRECTOR.plan().receta.efectos.length);
const kills = page => page.evaluate(() => DIRECTOR.plan().bajas.length);

// `keeps`: "self" (the control, busy) or "rest" (a place that does nothing).
const CASES = [
  {
    name: "«Detectar impactos con IA» while its analysis runs: no archive",
    target: "#aiBtn", key: "Enter", keeps: "self",
    first: page => page.waitForFunction(() => document.getElementById("aiBtn").getAttribute("aria-disabled") === "true" &&
      TRABAJOS.list().some(j => j.tipo === "ia" && j.corriendo)),
    second: async page => {
      assert.equal(await sent(page, "/api/archivar"), 0);
      assert.equal(await sent(page, "/api/ia"), 1);
    },
    // The analysis ends and the clip is drawn again before the next case.
    after: async (page, ctx) => {
      ctx.gemini.release();
      await page.waitForFunction(() => TRABAJOS.list().some(j => j.tipo === "ia" && !j.corriendo) &&
        document.getElementById("aiBtn").getAttribute("aria-disabled") !== "true");
    },
  },
  {
    name: "a slow part's ✕: the next part stays",
    setup: async page => {
      await page.evaluate(() => {
        const w = EDITOR.work();
        w.lentos = [{ a: 0.4, b: 1.2, evento: "" }, { a: 1.8, b: 2.6, evento: "" }, { a: 3.0, b: 3.7, evento: "" }];
        EDITOR.changed();
      });
      await page.waitForFunction(() => !EDITOR.saving() && document.querySelectorAll("#edmarks [data-action=edDelSlow]").length === 3);
    },
    target: "#edmarks button[data-action=edDelSlow]", key: "Enter", keeps: "rest",
    count: page => page.evaluate(() => EDITOR.work().lentos.length),
    first: (page, n) => page.waitForFunction(n => EDITOR.work().lentos.length === n - 1 && !EDITOR.saving(), n),
    second: async (page, n) => assert.equal(await page.evaluate(() => EDITOR.work().lentos.length), n - 1),
  },
  {
    name: "a music channel's ✕: the other channel stays",
    setup: async page => {
      await page.evaluate(() => { MUSICA.add("uno.mp3", "Uno", "propia", false, ""); MUSICA.add("dos.mp3", "Dos", "propia", false, ""); });
      await page.waitForFunction(() => !EDITOR.saving() && document.querySelectorAll("#musLanes [data-action=musRemove]").length === 2);
    },
    target: "#musLanes [data-action=musRemove]", key: "Enter", keeps: "rest",
    count: page => page.evaluate(() => EDITOR.work().musica.length),
    first: (page, n) => page.waitForFunction(n => EDITOR.work().musica.length === n - 1 && !EDITOR.saving(), n),
    second: async (page, n) => assert.equal(await page.evaluate(() => EDITOR.work().musica.length), n - 1),
  },
  {
    name: "«Descartar cambios»: the tab stays",
    setup: async page => {
      await tab(page, "Ajustes");
      await page.locator("#s_general_firma").fill("Otra firma");
      await page.locator("#ajDiscard:not(.hide)").waitFor();
    },
    target: "#ajDiscard", key: "Enter", keeps: "rest",
    first: page => page.waitForFunction(() => document.getElementById("ajDiscard").classList.contains("hide") &&
      document.getElementById("s_general_firma").value !== "Otra firma"),
    second: async page => assert.equal(await page.evaluate(() => CUR_TAB), "ajustes"),
  },
  {
    name: "Space on «BUSCAR ACTUALIZACIONES» while it looks: the daily check stays on",
    setup: async (page, ctx) => {
      await tab(page, "Ayuda y manual");
      await page.locator("#updCheck:not([aria-disabled=true])").waitFor();
      ctx.updates.arm();
    },
    target: "#updCheck", key: " ", keeps: "self",
    count: page => page.evaluate(() => document.getElementById("updAuto").checked),
    first: page => page.waitForFunction(() => document.getElementById("updCheck").getAttribute("aria-disabled") === "true"),
    second: async (page, auto) => {
      assert.equal(await page.evaluate(() => document.getElementById("updAuto").checked), auto);
      assert.equal(await sent(page, "/api/ajustes"), 0);
    },
    after: (page, ctx) => ctx.updates.open(),
  },
  {
    name: "the director's rule ✕: the next rule stays",
    setup: async page => {
      await tab(page, "Director IA");
      await page.locator("#tab-director .btn", { hasText: "Armar sin IA" }).click();
      await page.locator("#dirRuleAdd").waitFor();
      await planIdle(page);
      while (await rules(page) < 3) {
        const n = await rules(page);
        await page.locator("#dirRuleAdd").click();
        await page.waitForFunction(n => DIRECTOR.idle() && document.querySelectorAll("#dirPlan [data-action=ruleDel]").length === n + 1, n);
      }
    },
    target: "#dirPlan [data-action=ruleDel]", key: "Enter", keeps: "rest",
    count: rules,
    first: async (page, n) => {
      await page.waitForFunction(n => DIRECTOR.idle() && document.querySelectorAll("#dirPlan [data-action=ruleDel]").length === n - 1, n);
    },
    second: async (page, n) => assert.equal(await rules(page), n - 1),
  },
  {
    name: "a kill tile's ✕: the next kill stays",
    setup: page => page.waitForFunction(() => DIRECTOR.idle() && document.querySelectorAll("#dirPlan [data-action=exclude]").length >= 2),
    target: "#dirPlan [data-action=exclude]", key: "Enter", keeps: "rest",
    count: kills,
    first: (page, n) => page.waitForFunction(n => DIRECTOR.idle() && document.querySelectorAll("#dirPlan [data-action=exclude]").length === n - 1, n),
    second: async (page, n) => {
      assert.equal(await kills(page), n - 1);
      assert.equal(await page.evaluate(() => DIRECTOR.plan().receta.excluir.length), 1);
    },
  },
  {
    name: "«↩ Recuperar las 1 que quitaste»: no render starts",
    target: "#dirRecover", key: "Enter", keeps: "rest",
    first: page => page.waitForFunction(() => DIRECTOR.idle() && !document.getElementById("dirRecover") &&
      DIRECTOR.plan().receta.excluir.length === 0),
    second: async page => assert.equal(await sent(page, "/api/director/crear"), 0),
  },
  {
    name: "a tray card's ✕: the other card stays",
    setup: async page => {
      await tab(page, "Clips");
      await page.waitForFunction(() => document.querySelectorAll("#props .prop [data-action=export]").length >= 2);
      for (const i of [0, 1]) await page.locator("#props .prop [data-action=export]").nth(i).click();
      await page.waitForFunction(() => TRABAJOS.list().filter(j => j.tipo === "exportar" && !j.corriendo).length >= 2 &&
        document.querySelectorAll("#jobs .job [data-action=dismiss]").length >= 2);
    },
    target: "#jobs .job [data-action=dismiss]", key: "Enter", keeps: "rest",
    count: page => page.evaluate(() => document.querySelectorAll("#jobs .job").length),
    first: (page, n) => page.waitForFunction(n => document.querySelectorAll("#jobs .job").length === n - 1, n),
    second: async (page, n) => {
      const shown = await page.evaluate(() => [...document.querySelectorAll("#jobs .job")].map(c => c.dataset.id));
      assert.equal(shown.length, n - 1);
      assert.deepEqual(await page.evaluate(ids => ids.filter(id => TRABAJOS.dismissed(id)), shown), []);
    },
  },
];

test("a second press never lands on a neighbour", async t => {
  const install = new Install();
  const gemini = await fakeGemini(install, JSON.stringify({ impactos: [] }), { hold: true });
  const ctx = { gemini: gemini, updates: await heldUpdates(install) };
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  await page.setViewportSize({ width: 1366, height: 768 });
  try {
    await page.waitForFunction(() => EDITOR.work() && document.querySelector("#edmarks [data-action=edDelSlow]"));
    await noteSent(page);
    for (const c of CASES) {
      await t.test(c.name, async () => {
        if (c.setup) await c.setup(page, ctx);
        const before = c.count ? await c.count(page) : null;
        const id = await page.locator(c.target).first().evaluate(el => el.id || el.getAttribute("aria-label") || el.dataset.action);
        await press(page, c.target, c.key);
        await c.first(page, before);
        const at = await where(page);
        if (c.keeps === "self") assert.equal(at, "control " + id);
        else assert.match(at, /^rest /);
        await page.keyboard.press(c.key);
        assert.equal(await where(page), at, "the second press moved nothing");
        await c.second(page, before);
        if (c.after) await c.after(page, ctx);
      });
    }
    assert.deepEqual(page.errors, []);
  } finally {
    ctx.updates.open();
    gemini.release();
    await context.cleanup();
    await install.close();
    gemini.close();
    await ctx.updates.close();
  }
});
