// The settings page: each control applies at once through the app's settings commands.
const { invoke } = window.__MOVRA__.core;

const $ = (id) => document.getElementById(id);
const PERMISSION_NAMES = {
  notifications: "Show notifications",
  camera: "Use the camera",
  microphone: "Use the microphone",
  geolocation: "Know your location",
  "clipboard-read": "Read the clipboard",
  "display-capture": "Share the screen",
};

function say(text) {
  $("status").textContent = text;
}

function permissionName(permission) {
  if (PERMISSION_NAMES[permission]) return PERMISSION_NAMES[permission];
  if (permission.startsWith("storage-access:"))
    return "Cookies of " + permission.slice("storage-access:".length);
  return permission;
}

function show(settings) {
  const background = $("background");
  background.checked = settings.background && settings.background_available;
  background.disabled = !settings.background_available;
  $("background-note").textContent = settings.background_available
    ? "A tray icon shows the unread count; its menu opens Movra again or quits it."
    : "Not available here: " + settings.background_reason;
  $("autostart").checked = settings.autostart;
  $("autostart-note").textContent = settings.autostart_reason || "";
  const zoom = $("zoom");
  if (!zoom.options.length) {
    for (const step of settings.zoom_steps) {
      const option = document.createElement("option");
      option.value = String(step);
      option.textContent = Math.round(step * 100) + " %";
      zoom.append(option);
    }
  }
  zoom.value = String(settings.zoom);
  const damaged = $("damaged");
  damaged.hidden = !settings.damaged;
  damaged.textContent = settings.damaged
    ? "Your earlier settings could not be read (" + settings.damaged +
      "). They are kept as preferences.json.damaged in the profile folder; the defaults apply."
    : "";
}

async function change(name, value) {
  try {
    show(await invoke("settings_set", { name, value }));
    say("Saved.");
  } catch (e) {
    say("Not changed: " + e);
    show(await invoke("settings_get"));
  }
}

async function listSites() {
  const entries = await invoke("site_permissions_list");
  const body = $("sites").tBodies[0];
  body.replaceChildren();
  for (const { origin, permission, answer } of entries) {
    const row = body.insertRow();
    row.insertCell().textContent = origin;
    row.insertCell().textContent = permissionName(permission);
    row.insertCell().textContent = answer === "allow" ? "Allow" : "Block";
    const forget = document.createElement("button");
    forget.type = "button";
    forget.textContent = "Forget";
    forget.setAttribute("aria-label", "Forget " + permissionName(permission) + " for " + origin);
    forget.addEventListener("click", async () => {
      try {
        await invoke("site_permission_forget", { origin, permission });
        say("Forgotten: " + permissionName(permission) + " for " + origin + ".");
      } catch (e) {
        say("Not forgotten: " + e);
      }
      await listSites();
      $("sites-heading").focus();
    });
    row.insertCell().append(forget);
  }
  $("sites").hidden = entries.length === 0;
  $("no-sites").hidden = entries.length !== 0;
}

async function clearData() {
  const sure = window.confirm(
    "Clear cookies and site data?\n\nYou will be signed out of Movra. " +
      "Your settings and site permissions are kept.");
  if (!sure) return;
  say("Clearing…");
  try {
    await invoke("clear_site_data");
    say("Cookies and site data cleared.");
  } catch (e) {
    say("Not cleared: " + e);
  }
}

window.addEventListener("DOMContentLoaded", async () => {
  $("sites-heading").tabIndex = -1;
  $("background").addEventListener("change", (e) => change("background", e.target.checked));
  $("autostart").addEventListener("change", (e) => change("autostart", e.target.checked));
  $("zoom").addEventListener("change", (e) => change("zoom", Number(e.target.value)));
  $("clear").addEventListener("click", clearData);
  try {
    show(await invoke("settings_get"));
    await listSites();
  } catch (e) {
    say("The settings cannot be read: " + e);
  }
  $("background").focus();
});
