// The program stops answering for a while (its process is stopped, then goes
// on) while the user types: typing asks nothing of it, so the field keeps
// the focus and every key, and when the program answers again the tab is
// where the user left it: the same scroll position, the field in view, the
// help at the same reading place.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, SOURCE } from "../tolvana.mjs";

const band = page => page.evaluate(() => document.querySelector("main.content").scrollTop);

// The field with id `id` has the focus and lies inside the content's band.
function focusedInView(page, id) {
  return page.evaluate(id => {
    const el = document.getElementById(id);
    if (!el || document.activeElement !== el) return "not focused: " + (document.activeElement && (document.activeElement.id || document.activeElement.tagName));
    const r = el.getBoundingClientRect(), b = document.querySelector("main.content").getBoundingClientRect();
    return r.top >= b.top && r.bottom <= b.bottom ? "ok" : "out of view at y " + Math.round(r.top);
  }, id);
}

// Stops the program until `during` has run, and waits for the page to say
// that it does not answer before `during` types on; then lets it go on and
// waits for the page to see it back.
async function unanswered(page, install, during) {
  install.proc.kill("SIGSTOP");
  try {
    await page.locator("#linkBar:not(.hide)", { hasText: "Tolvana no responde." }).waitFor();
    await during();
  } finally {
    install.proc.kill("SIGCONT");
  }
  await page.locator("#linkBar.hide").waitFor({ state: "attached" });
}

test("typing while the program does not answer", async t => {
  const install = new Install();
  // The user manual beside the program, as installed: the help tab is long.
  fs.cpSync(path.join(SOURCE, "manual"), path.join(install.root, "manual"), { recursive: true });
  await install.start();
  const context = await browser();
  const page = await context.newPage();
  await page.setViewportSize({ width: 1366, height: 768 });
  const errors = [];
  page.on("pageerror", e => errors.push(String(e)));
  try {
    await page.goto(install.url);
    await page.locator("#list .row").first().waitFor();

    await t.test("a settings field keeps every key and its place", async () => {
      await page.locator(".side .tab", { hasText: "Ajustes" }).click();
      const firma = page.locator("#s_general_firma");
      const stored = await firma.inputValue();
      await firma.click();
      await page.keyboard.press("Control+A");
      await page.keyboard.type("Quimbo");
      const top = await band(page);
      assert.ok(top > 500, "the field is far down the form");
      await page.evaluate(() => { window.FIELD_BEFORE = document.getElementById("s_general_firma"); });
      await unanswered(page, install, async () => {
        await page.keyboard.type(" TV en vivo");
        assert.equal(await firma.inputValue(), "Quimbo TV en vivo");
        assert.equal(await focusedInView(page, "s_general_firma"), "ok");
      });
      // Back: the tab is drawn again from the stored settings, the typed
      // value over them.
      await page.waitForFunction(() => document.getElementById("s_general_firma") !== window.FIELD_BEFORE);
      assert.equal(await focusedInView(page, "s_general_firma"), "ok");
      assert.ok(Math.abs(await band(page) - top) <= 2, "the scroll position is kept");
      await page.keyboard.type("!");
      assert.equal(await firma.inputValue(), "Quimbo TV en vivo!");
      await page.locator("#ajDirtyLine:not(.hide)").waitFor();
      await page.locator("#ajDiscard").click();
      await page.waitForFunction(v => document.getElementById("s_general_firma").value === v, stored);
    });

    await t.test("the help keeps its reading position", async () => {
      await page.locator(".side .tab", { hasText: "Ayuda y manual" }).click();
      await page.locator("#manDoc .manend").waitFor();
      const top = await page.evaluate(() => {
        const m = document.querySelector("main.content");
        m.scrollTo(0, 2500);
        return m.scrollTop;
      });
      assert.ok(top > 2000);
      await unanswered(page, install, async () => {});
      assert.equal(await band(page), top);
      // The tab drawn again after that (its update box) leaves it there too.
      await page.locator("#pills .pill", { hasText: "ffmpeg listo" }).waitFor();
      assert.equal(await band(page), top);
    });

    await t.test("the director's title keeps every key", async () => {
      await page.locator(".side .tab", { hasText: "Director IA" }).click();
      const planned = page.waitForResponse(r => r.url().endsWith("/api/director/plan"));
      await page.locator("#tab-director .btn", { hasText: "Armar sin IA" }).click();
      await planned;
      const title = page.locator("#dirTitle");
      await title.click();
      await page.keyboard.type("Mis mejores");
      await unanswered(page, install, async () => {
        await page.keyboard.type(" bajas de hoy");
        assert.equal(await title.inputValue(), "Mis mejores bajas de hoy");
        assert.equal(await focusedInView(page, "dirTitle"), "ok");
      });
      assert.equal(await focusedInView(page, "dirTitle"), "ok");
      await page.keyboard.type(" 2");
      assert.equal(await title.inputValue(), "Mis mejores bajas de hoy 2");
      assert.equal(await page.evaluate(() => DIRECTOR.plan().receta.titulo), "Mis mejores bajas de hoy 2");
    });

    await t.test("a press while the program does not answer waits: nothing is sent", async () => {
      let posts = 0;
      page.on("request", r => { if (r.method() === "POST") posts++; });
      await unanswered(page, install, async () => {
        await page.locator("#dirRuleAdd").focus();
        await page.keyboard.press("Enter");
        await page.keyboard.press("Space");
        assert.equal(posts, 0);
        assert.equal(await page.evaluate(() => DIRECTOR.plan().receta.efectos.length), 1);
      });
    });
    assert.deepEqual(errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});
