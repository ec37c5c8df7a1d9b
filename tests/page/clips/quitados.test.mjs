// A control pressed by the keyboard that goes away with its press (removed,
// hidden or replaced) leaves the focus on a place that does nothing on a
// key (its list or section), and one that turns busy keeps it: the focus
// never falls back to the page's body.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, pageOf, holdRenders } from "../tolvana.mjs";

// What has the focus, when it is a control that shows: "tag[action] text".
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body || !el.isConnected || !el.getClientRects().length) return null;
    return el.tagName.toLowerCase() + "[" + (el.dataset.action || el.dataset.change || el.id || "") + "] " + el.textContent.trim().slice(0, 30);
  });
}

// Presses Enter on `sel` after the keyboard reached it from the control before.
async function press(page, sel) {
  await page.locator(sel).first().focus();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
}

// Waits for the edit's save that a key caused and its redraw.
async function settled(page) {
  await page.waitForFunction(() => !EDITOR.saving());
}

test("the focus stays on the page when the pressed control goes away", async t => {
  const install = new Install();
  const held = holdRenders(install);
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  await page.setViewportSize({ width: 1366, height: 768 });
  try {
    await page.waitForFunction(() => EDITOR.work() && EDITOR.work().lentos.length > 0 && document.querySelector("#edmarks [data-action=edDelSlow]"));

    await t.test("✕ of a slow part in its card", async () => {
      const n = await page.evaluate(() => EDITOR.work().lentos.length);
      await press(page, "#edmarks button[data-action=edDelSlow]");
      await page.waitForFunction(n => EDITOR.work().lentos.length === n - 1, n);
      await settled(page);
      assert.ok(await focused(page));
    });

    await t.test("«🐢 Poner lenta» replaced by «🐢 con cámara lenta»: a place of rest", async () => {
      await press(page, "#edevs button[data-action=edSlowFor]");
      await page.locator("#edevs a.slowon").first().waitFor();
      await settled(page);
      assert.ok(await focused(page));
      assert.equal(await page.evaluate(() => document.activeElement.tabIndex), -1);
    });

    await t.test("«✕ Quitar cámara lenta»", async () => {
      await press(page, "#edevs a.slowon");
      await page.locator("#edDelSlowBtn:not(.hide)").waitFor();
      await press(page, "#edDelSlowBtn");
      await page.locator("#edDelSlowBtn.hide").waitFor({ state: "attached" });
      await settled(page);
      assert.ok(await focused(page));
    });

    await t.test("a number typed into «hasta», then Tab: the focus is on «aquí ⇥»", async () => {
      await press(page, "#edevs button[data-action=edSlowFor]");
      await settled(page);
      const field = page.locator("#edmarks input[data-edge=b]").first();
      await field.focus();
      await page.keyboard.press("Control+A");
      const before = Number(await field.inputValue());
      await page.keyboard.type(String((before - 0.1).toFixed(2)));
      const saved = page.waitForResponse(r => r.url().endsWith("/api/edicion"));
      await page.keyboard.press("Tab");
      await saved;
      await settled(page);
      assert.match(await focused(page), /^button\[edEdgeHere\] aquí ⇥/);
    });

    await t.test("«⬇ Crear video» turning «Creando…», and the proposal's «✕ Cancelar»", async () => {
      await press(page, "#props .prop [data-action=export]");
      await page.locator("#props .prop .btn", { hasText: "Creando…" }).waitFor();
      assert.ok(await focused(page));
      await press(page, "#props .jobline [data-action=cancel]");
      await page.locator("#props .jobline", { hasText: "Cancelado" }).waitFor();
      assert.ok(await focused(page));
    });

    await t.test("«Desmarcar» leaves the focus on a place of rest of the clips tab", async () => {
      await page.locator("#list .row .tick").first().click();
      await press(page, "#selbar [data-action=clearSel]");
      await page.locator("#selbar.hide").waitFor({ state: "attached" });
      assert.ok(await focused(page));
      assert.equal(await page.evaluate(() => document.activeElement.tabIndex === -1 && !!document.activeElement.closest("#tab-clips")), true);
    });

    await t.test("the director's «✕ Quitar regla» and «🎬 Crear video»", async () => {
      await page.locator(".side .tab", { hasText: "Director IA" }).click();
      await page.locator("#tab-director .btn", { hasText: "Armar sin IA" }).click();
      await page.locator("#dirRuleAdd").waitFor();
      await page.locator("#dirRuleAdd").click();
      await page.waitForFunction(() => DIRECTOR.idle() && document.querySelectorAll("#dirPlan [data-action=ruleDel]").length === 2);
      await press(page, "#dirPlan [data-action=ruleDel] >> nth=1");
      await page.waitForFunction(() => DIRECTOR.idle() && document.querySelectorAll("#dirPlan [data-action=ruleDel]").length === 1);
      assert.ok(await focused(page), "regla " + await page.evaluate(() => document.activeElement.outerHTML.slice(0, 200)));
      await page.waitForFunction(() => !document.getElementById("dirCreate").disabled);
      await press(page, "#dirCreate");
      await page.locator("#dirPlan .dirfoot [data-action=cancel]").waitFor();
      await page.waitForFunction(() => document.getElementById("dirCreate").getAttribute("aria-disabled") === "true");
      assert.ok(await focused(page), "crear " + await page.evaluate(() => document.activeElement.outerHTML.slice(0, 200)));
    });

    await t.test("help's «BUSCAR ACTUALIZACIONES», disabled while it looks", async () => {
      await page.locator(".side .tab", { hasText: "Ayuda y manual" }).click();
      await page.locator("#updCheck").waitFor();
      const asked = page.waitForResponse(r => r.url().endsWith("/api/update") && r.request().method() === "POST");
      await press(page, "#updCheck");
      await asked;
      // The look ends (nothing answers at the update address here) and the box is drawn again.
      await page.waitForFunction(() => S.actualizacion && S.actualizacion.phase !== "checking" && document.getElementById("updCheck").getAttribute("aria-disabled") !== "true");
      assert.ok(await focused(page));
    });
    held.release();
  } finally {
    await context.cleanup();
    await install.close();
  }
});
