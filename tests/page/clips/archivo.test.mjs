// Archiving a clip whose recorder folder cannot be written: the program runs
// in a mount namespace of its own where the clips folder is read-only, so
// the sidecar cannot be changed. The page shows the refusal as a failure
// (with the folder and the cause), and the clip stays shown as not archived.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { Install, browser, openClip, pageOf, which } from "../tolvana.mjs";

// A namespace of the program's own where it may mount; none on some machines.
function namespaceCommand() {
  if (!which("unshare")) return null;
  const command = ["unshare", "--mount", ...(process.getuid() === 0 ? [] : ["--map-current-user"])];
  try {
    execFileSync(command[0], [...command.slice(1), "sh", "-c", "mount -t tmpfs tmpfs /mnt || mount -t tmpfs tmpfs /tmp"], { stdio: "ignore" });
    return command;
  } catch {
    return null;
  }
}

test("a refused archive shows as a failure and changes nothing", async t => {
  const command = namespaceCommand();
  if (!command) { t.skip("no mount namespace on this machine"); return; }
  const install = new Install();
  // The clips folder bound over itself read-only, seen by the program only.
  const wrapper = path.join(install.root, "con-solo-lectura");
  fs.writeFileSync(wrapper, "#!/bin/sh\nTLV_PATH=$PATH\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n" +
    "exec " + command.join(" ") + " sh -c 'mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && " +
    "PATH=$1 && shift && exec \"$@\"' '" + install.clips + "' \"$TLV_PATH\" '" + install.exe + "' \"$@\"\n");
  fs.chmodSync(wrapper, 0o755);
  install.exe = wrapper;
  await install.start();
  const context = await browser();
  try {
    const page = await pageOf(context, install);
    // A clip with the recorder's marks (a sidecar) beside it.
    const id = install.fixture.flash_clip;
    await openClip(page, id);
    await page.locator("#archBtn").waitFor();
    const sidecar = path.join(install.clips, ...id.replace(/\.mp4$/, ".json").split("/"));
    const before = fs.readFileSync(sidecar);
    assert.equal(await page.locator("#archBtn").innerText(), "📌 Archivar en Mirvo");
    await page.locator("#archBtn").click();
    const folder = path.dirname(sidecar);
    const toast = page.locator("#toast.bad");
    await toast.waitFor();
    assert.equal(await toast.innerText(), "✖ No se pudo archivar: No se puede guardar en la carpeta " + folder +
      ": es de solo lectura o no hay permiso para escribir en ella");
    // Opened again from the program's answer: still not archived.
    await page.waitForFunction(() => CLIPS.detail() && CLIPS.detail().archivado === false);
    assert.equal(await page.locator("#archBtn").innerText(), "📌 Archivar en Mirvo");
    assert.deepEqual(fs.readFileSync(sidecar), before);
    assert.deepEqual(page.errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});
