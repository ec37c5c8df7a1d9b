// The dialogs and the keyboard: opening one puts the focus in it, Tab goes
// round inside it, Escape closes the ones that close with it, and the focus
// goes back to what opened it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, tabsStayIn } from "../tolvana.mjs";

const activeIn = (page, sel) => page.evaluate(sel => document.querySelector(sel).contains(document.activeElement), sel);
const activeText = page => page.evaluate(() => document.activeElement.textContent.trim());

// Opens a dialog by clicking `opener`, puts the focus on `inner` in the same
// task (as a user's first Tab or click would, before anything later runs),
// then lets every timer the opening set run out: where is the focus then?
const focusAfterOpening = (page, opener, inner) => page.evaluate(async ([opener, inner]) => {
  document.querySelector(opener).click();
  await Promise.resolve();
  document.querySelector(inner).focus();
  await new Promise(done => setTimeout(done, 300));
  return document.activeElement === document.querySelector(inner);
}, [opener, inner]);

test("dialogs take the focus and give it back", async t => {
  const install = new Install();
  await install.start();
  const context = await browser();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", e => errors.push(String(e)));
  try {
    await page.goto(install.url);
    await page.waitForFunction(() => EDITOR.work() && document.querySelector("#edtl .edp"));

    await t.test("the donation picker: its card button, Tab inside, Escape back to «Apóyame»", async () => {
      await page.locator(".foot .btn", { hasText: "Apóyame" }).click();
      await page.locator("#donPick:not(.hide)").waitFor();
      await page.waitForFunction(() => document.activeElement.id === "dpkCard");
      await tabsStayIn(page, "#donPick");
      await page.keyboard.press("Escape");
      await page.locator("#donPick.hide").waitFor({ state: "attached" });
      await page.waitForFunction(() => document.activeElement.closest(".foot"));
      assert.equal(await activeText(page), "☕ Apóyame");
    });

    await t.test("the libraries dialog: «Cerrar» first, Escape back to the music button", async () => {
      await page.locator(".edlab .btn", { hasText: "＋ 🎵 Música" }).click();
      await page.locator("#musmenu .mitem", { hasText: "Librerías de música gratis…" }).click();
      await page.locator("#libmodal.on").waitFor();
      await page.waitForFunction(() => document.activeElement.textContent === "Cerrar" && document.activeElement.closest("#libmodal"));
      await tabsStayIn(page, "#libmodal");
      await page.keyboard.press("Escape");
      await page.locator("#libmodal.on").waitFor({ state: "detached" });
      await page.waitForFunction(() => document.activeElement.closest(".edlab"));
      assert.equal(await activeText(page), "＋ 🎵 Música");
      // The keyboard opens it too, and «Cerrar» gives the focus back the same way.
      await page.keyboard.press("Enter");
      await page.locator("#musmenu:not(.hide)").waitFor();
      await page.locator("#musmenu .mitem", { hasText: "Librerías de música gratis…" }).focus();
      await page.keyboard.press("Enter");
      await page.locator("#libmodal.on").waitFor();
      await page.waitForFunction(() => document.activeElement.textContent === "Cerrar");
      await page.keyboard.press("Enter");
      await page.locator("#libmodal.on").waitFor({ state: "detached" });
      await page.waitForFunction(() => document.activeElement.closest(".edlab"));
    });

    await t.test("the search dialog: its text field; Escape leaves it open, «Cerrar» gives the focus back", async () => {
      await page.locator(".edlab .btn", { hasText: "＋ 🎵 Música" }).click();
      await page.locator("#musmenu .mitem", { hasText: "Buscar música gratis…" }).click();
      await page.locator("#srchmodal.on").waitFor();
      await page.waitForFunction(() => document.activeElement.id === "srchQ");
      await page.keyboard.press("Escape");
      assert.equal(await page.locator("#srchmodal.on").count(), 1);
      assert.ok(await activeIn(page, "#srchmodal"));
      await page.locator("#srchmodal .btn", { hasText: "Cerrar" }).first().click();
      await page.locator("#srchmodal.on").waitFor({ state: "detached" });
      await page.waitForFunction(() => document.activeElement.closest(".edlab"));
    });
    await t.test("the libraries dialog opened from the search gives the focus back to the music button", async () => {
      await page.locator(".edlab .btn", { hasText: "＋ 🎵 Música" }).click();
      await page.locator("#musmenu .mitem", { hasText: "Buscar música gratis…" }).click();
      await page.locator("#srchmodal.on").waitFor();
      await page.waitForFunction(() => document.activeElement.id === "srchQ");
      // «🌐 ábrelas aquí» by the keyboard: the search closes, the libraries open.
      await page.locator("#srchmodal [data-action=srchLibs]").focus();
      await page.keyboard.press("Enter");
      await page.locator("#libmodal.on").waitFor();
      await page.waitForFunction(() => document.activeElement.closest("#libmodal"));
      assert.equal(await page.locator("#srchmodal.on").count(), 0);
      await page.keyboard.press("Escape");
      await page.locator("#libmodal.on").waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => !!document.activeElement.closest(".edlab")), true, "not on the page's body");
      assert.equal(await activeText(page), "＋ 🎵 Música");
      // The same by the mouse, closed with «Cerrar».
      await page.locator(".edlab .btn", { hasText: "＋ 🎵 Música" }).click();
      await page.locator("#musmenu .mitem", { hasText: "Buscar música gratis…" }).click();
      await page.locator("#srchmodal [data-action=srchLibs]").click();
      await page.locator("#libmodal .btn", { hasText: "Cerrar" }).click();
      await page.locator("#libmodal.on").waitFor({ state: "detached" });
      assert.equal(await activeText(page), "＋ 🎵 Música");
    });
    await t.test("a dialog's first focus never comes back over where the user has put it", async () => {
      await page.locator(".foot .btn", { hasText: "Apóyame" }).evaluate(el => { el.dataset.probe = "don"; });
      assert.equal(await focusAfterOpening(page, "[data-probe=don]", "#donPick .paypal"), true, "the donation picker");
      await page.keyboard.press("Escape");
      await page.locator("#donPick.hide").waitFor({ state: "attached" });

      await page.locator(".edlab .btn", { hasText: "＋ 🎵 Música" }).click();
      await page.locator("#musmenu:not(.hide)").waitFor();
      await page.locator("#musmenu .mitem", { hasText: "Buscar música gratis…" }).evaluate(el => { el.dataset.probe = "srch"; });
      assert.equal(await focusAfterOpening(page, "[data-probe=srch]", "#srchmodal [data-action=srchLibs]"), true, "the search");
      await page.locator("#srchmodal .btn", { hasText: "Cerrar" }).first().click();
      await page.locator("#srchmodal.on").waitFor({ state: "detached" });
    });
    assert.deepEqual(errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});
