// A control pressed by the keyboard that goes away with its press, or is
// turned off by it, never leaves the focus on the page's body: «◀» when the
// history empties keeps it, shown off; «Entender pedido» while it asks
// hands it to the line that says so; the ✕ of the tray's last card and
// «Descartar cambios» leave it on a place that does nothing on a key;
// «▶️ YouTube» with YouTube not connected (the page goes to Ajustes) on
// the control that connects it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, pageOf } from "../tolvana.mjs";

// What has the focus, when it is a control that shows: "tag[action] text".
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    if (!el.isConnected || !el.getClientRects().length) return "hidden " + el.tagName;
    return el.tagName.toLowerCase() + "[" + (el.dataset.action || el.id || "") + "] " + el.textContent.trim().slice(0, 30);
  });
}

const ring = page => page.evaluate(() => document.activeElement.matches(":focus-visible"));

// Presses Enter on `sel` after the keyboard reached it from the control before.
async function press(page, sel) {
  await page.locator(sel).first().focus();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
}

test("the focus never falls to the body when the pressed control goes", async t => {
  const install = new Install();
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  await page.setViewportSize({ width: 1366, height: 768 });
  try {
    await page.waitForFunction(() => CLIPS.detail() && document.querySelector("#props .prop [data-action=export]"));

    await t.test("«◀» when the history empties: itself, shown off", async () => {
      await page.locator(".side .tab", { hasText: "Exportados" }).click();
      await press(page, "#navBack");
      await page.waitForFunction(() => CUR_TAB === "clips" && document.getElementById("navBack").getAttribute("aria-disabled") === "true");
      assert.equal(await focused(page), "button[navBack] ◀");
      assert.equal(await ring(page), true);
      await page.keyboard.press("Enter");
      assert.equal(await page.evaluate(() => CUR_TAB), "clips");
    });

    await t.test("the ✕ of the tray's last card", async () => {
      await page.locator("#props .prop [data-action=export]").first().click();
      const close = page.locator("#jobs .job [data-action=dismiss]");
      await close.waitFor();
      await press(page, "#jobs .job [data-action=dismiss]");
      await page.locator("#jobs .job").waitFor({ state: "detached" });
      const on = await focused(page);
      assert.doesNotMatch(on, /^(body|hidden)/, on);
      assert.equal(await page.evaluate(() => document.activeElement.tabIndex), -1, on);
    });

    await t.test("«▶️ YouTube» with YouTube not connected: its «🔗 Conectar YouTube» in Ajustes", async () => {
      await page.locator(".side .tab", { hasText: "Exportados" }).click();
      await page.locator("#exports .tile [data-action=publish][data-net=youtube]").waitFor();
      await press(page, "#exports .tile [data-action=publish][data-net=youtube]");
      await page.waitForFunction(() => CUR_TAB === "ajustes" && document.querySelector("#redes [data-action=redOn]"));
      await page.waitForFunction(() => document.activeElement !== document.body);
      assert.equal(await focused(page), "button[redOn] 🔗 Conectar YouTube");
      assert.equal(await ring(page), true);
    });

    await t.test("«Descartar cambios»: the bar itself", async () => {
      const firma = page.locator("#s_general_firma");
      const was = await firma.inputValue();
      await firma.fill("Otra firma");
      await page.locator("#ajDiscard:not(.hide)").waitFor();
      await press(page, "#ajDiscard");
      await page.waitForFunction(was => document.getElementById("ajDiscard").classList.contains("hide") &&
        document.getElementById("s_general_firma").value === was, was);
      assert.equal(await page.evaluate(() => document.activeElement.id), "ajSave");
    });

    await t.test("«Entender pedido», off while it asks: the line that says so, then the button again", async () => {
      await page.locator(".side .tab", { hasText: "Director IA" }).click();
      await page.locator("#dirPrompt").fill("Júntame mis mejores bajas con música");
      const asked = page.waitForResponse(r => r.url().endsWith("/api/director/entender"));
      await press(page, "#dirGo");
      await asked;
      await page.waitForFunction(() => !document.getElementById("dirGo").disabled && !/entendiendo/.test(document.getElementById("dirSt").textContent));
      assert.equal(await focused(page), "button[ask] Entender pedido");
      assert.equal(await ring(page), true);
    });
  } finally {
    await context.cleanup();
    await install.close();
  }
});
