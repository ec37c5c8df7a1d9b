// The program stops and starts again under an open page. The page is served
// through a small loopback relay of our own, so that the program that comes
// back answers on the same address as the one that went away (the program
// itself takes the first free port, which another program may have taken).
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, shot, relay, stop } from "../tolvana.mjs";

const token = page => page.evaluate(() => TOKEN);

test("the program stops and comes back", async t => {
  const install = new Install();
  await install.start();
  const proxy = await relay();
  proxy.target = install.port;
  const context = await browser();
  const page = await context.newPage();
  await page.setViewportSize({ width: 1366, height: 768 });
  const errors = [];
  page.on("pageerror", e => errors.push(String(e)));
  try {
    await page.goto(proxy.url);
    await page.locator("#list .row").first().waitFor();
    await page.locator("#pills .pill", { hasText: "ffmpeg listo" }).waitFor();
    const first = await token(page);
    let stored = null;  // the signature the settings hold

    await t.test("actions pressed as the program stops: the line shows, and no error of the page is left", async () => {
      await page.locator("#aiBtn").waitFor();
      // Every promise that nobody caught, counted beside the page's own handling.
      await page.evaluate(() => {
        window.UNCAUGHT = 0;
        window.addEventListener("unhandledrejection", () => { UNCAUGHT++; });
      });
      proxy.target = null;
      // Pressed before the page has noticed; the clicks reach the actions even
      // where a failed poll has already frozen them.
      await page.evaluate(() => {
        document.getElementById("aiBtn").click();
        document.querySelector(".foot a[data-action=footUrl]").click();
      });
      await page.locator("#linkBar:not(.hide)", { hasText: "Tolvana no responde." }).waitFor();
      // Both failures have arrived: the footer's link as a promise nobody
      // caught, the analysis through its busy button, which ends its wait.
      await page.waitForFunction(() => UNCAUGHT >= 1 &&
        document.getElementById("aiBtn").getAttribute("aria-busy") !== "true");
      // One more round trip: an error reported with those failures has arrived.
      await page.evaluate(() => 0);
      assert.deepEqual(errors, []);
      proxy.target = install.port;
      await page.locator("#linkBar.hide").waitFor({ state: "attached" });
      await page.locator("#pills .pill", { hasText: "ffmpeg listo" }).waitFor();
    });

    await t.test("a blink: the line shows while nothing answers and goes when the same program answers", async () => {
      proxy.target = null;
      await page.locator("#linkBar:not(.hide)", { hasText: "Tolvana no responde." }).waitFor();
      assert.equal(await page.locator("#pills").innerText(), "Estado desconocido");
      proxy.target = install.port;
      await page.locator("#linkBar.hide").waitFor({ state: "attached" });
      await page.locator("#pills .pill", { hasText: "ffmpeg listo" }).waitFor();
      assert.equal(await page.evaluate(() => document.querySelector("main.content").inert), false);
      assert.equal(await token(page), first);
    });

    await t.test("stopped: one line says so, the pills are unknown and the actions take no clicks, the fields still keys", async () => {
      // (Moving between tabs stays possible: the help tests switch tabs with the program gone.)
      await page.locator(".side .tab", { hasText: "Ajustes" }).click();
      stored = await page.locator("#s_general_firma").inputValue();
      await page.locator("#s_general_firma").fill("Quimbo TV");
      await stop(install);
      proxy.target = null;
      await page.locator("#linkBar:not(.hide)", { hasText: "Tolvana no responde." }).waitFor();
      assert.equal(await page.locator("#pills").innerText(), "Estado desconocido");
      assert.equal(await page.locator("#pills .pill.ok").count(), 0);
      for (const sel of ["#sideUpd", "#navRef", "#quitBtn", ".foot", "#jobs"])
        assert.equal(await page.evaluate(sel => document.querySelector(sel).closest("[inert]") !== null, sel), true, sel);
      // Typing asks nothing of the program: the content's fields stay.
      assert.equal(await page.evaluate(() => document.querySelector("main.content").inert), false);
      assert.equal(await page.evaluate(() => document.querySelector("#linkBar").closest("[inert]")), null);
      // A click on «Guardar ajustes» lands nowhere: nothing is sent.
      let posts = 0;
      page.on("request", r => { if (r.method() === "POST") posts++; });
      const box = await page.locator("#saveSettings").boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await page.keyboard.press("Enter");
      assert.equal(posts, 0);
      assert.equal(await page.locator("#s_general_firma").inputValue(), "Quimbo TV");
      await page.evaluate(() => document.querySelector("main.content").scrollTo(0, 0));
      await shot(page, "no-responde");
      await page.screenshot({ path: "/tmp/tlv_no_responde.png" });

    });

    await t.test("a new program while settings are typed: the reload is offered, not forced", async () => {
      await install.start();
      proxy.target = install.port;
      await page.locator("#linkBar", { hasText: "Tolvana se volvió a abrir." }).waitFor();
      assert.equal(await token(page), first, "not reloaded by itself");
      assert.equal(await page.locator("#s_general_firma").inputValue(), "Quimbo TV");
      assert.equal(await page.evaluate(() => document.querySelector("#quitBtn").inert), true);
      await page.screenshot({ path: "/tmp/tlv_se_reinicio.png" });
      const loaded = page.waitForEvent("load");
      await page.locator("#linkReload").click();
      await loaded;
      assert.notEqual(await token(page), first);
      assert.equal(await page.locator("#linkBar.hide").count(), 1);
      // The typed settings came through the reload, still unsaved.
      await page.locator("#tab-ajustes #s_general_firma").waitFor();
      await page.waitForFunction(() => document.getElementById("s_general_firma").value === "Quimbo TV");
      await page.locator("#ajDirtyLine:not(.hide)").waitFor();
      assert.doesNotMatch(fs.readFileSync(path.join(install.data, "tolvana.ini"), "utf-8"), /Quimbo TV/);
      await page.locator("#ajDiscard").click();
      await page.waitForFunction(v => document.getElementById("s_general_firma").value === v, stored);
      await page.locator(".side .tab", { hasText: "Clips y ranking" }).click();
      await page.locator("#list .row").first().waitFor();
    });

    await t.test("a new program with nothing typed: the page reloads by itself", async () => {
      const before = await token(page);
      await stop(install);
      proxy.target = null;
      await page.locator("#linkBar:not(.hide)", { hasText: "Tolvana no responde." }).waitFor();
      const loaded = page.waitForEvent("load");
      await install.start();
      proxy.target = install.port;
      await loaded;
      await page.locator("#list .row").first().waitFor();
      assert.notEqual(await token(page), before);
      await page.locator("#pills .pill", { hasText: "ffmpeg listo" }).waitFor();
    });
    // Requests cut off while nothing answered fail where they were asked,
    // and the connection line says so: none is left as an error of the page.
    assert.deepEqual(errors, []);
  } finally {
    await context.cleanup();
    await proxy.close();
    await install.close();
  }
});
