// The settings window's smaller pages (Game, Cheats, Audio, Disc, Update,
// About) and the controls and drawing habits every page shares.
#include "ui/menu_pages.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "app/settings.h"
#include "online/discord.h"
#include "online/update_check.h"
#include "online/update_install.h"
#include "ui/button_prompts.h"
#include "ui/menu_state.h"

namespace ui {

namespace {

// Draws the settings pages in ImGui's immediate mode: a call redraws its page from the current
// Settings and acts at once on that frame's clicks. The setting controls let ImGui edit a local
// copy and hand it to settingStore only when it differs; pages that return a bool gather those
// results for their caller. Work outside the pages goes through the callbacks in MenuState, tested
// for null before a call. What must outlast a frame, the disc page's outcome and the ID being
// typed, sits in two file statics that resetMenuPages clears.
struct DiscPageState {
  bool saved = false;
  std::string error;
};
DiscPageState g_disc;

// The text ImGui edits in place, up to 23 characters and the terminator. The flag carries over
// from one frame to the next whether the field was active, which decides if the stored ID may be
// copied in again.
struct ClientIdField {
  char buffer[24] = {};
  bool editing = false;
};
ClientIdField g_clientId;

const MenuCallbacks& callbacks() { return menuState().callbacks; }

}  // namespace

void callApplyDisplaySettings() {
  if (callbacks().applyDisplaySettings != nullptr) callbacks().applyDisplaySettings();
}
void callApplyPostProcessing() {
  if (callbacks().applyPostProcessing != nullptr) callbacks().applyPostProcessing();
}
void callRestartGame() {
  if (callbacks().restartGame != nullptr) callbacks().restartGame();
}

void drawSectionHeading(const char* label) {
  ImGui::Spacing();
  ImGui::PushStyleColor(ImGuiCol_Text, kAccent);
  ImGui::SeparatorText(label);
  ImGui::PopStyleColor();
}

void drawNote(const char* note) {
  // Leaving before SameLine matters: otherwise the next control would be pulled up onto this line.
  if (note == nullptr) return;
  ImGui::SameLine();
  ImGui::TextDisabled("%s", note);
}

void drawNextStartNote() { drawNote(kNextStartNote); }

void drawWrapped(const ImVec4& colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // The text is an argument, not the format, so a percent sign in an error message or hint is
  // printed as it stands.
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

void drawWrappedDisabled(const char* text) { drawWrapped(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled), text); }

void drawHint(const char* text) {
  ImGui::Indent();
  drawWrappedDisabled(text);
  ImGui::Unindent();
}

void itemTooltip(const char* text, bool whenDisabled) {
  // ImGui does not count a disabled item as hovered unless asked, so a greyed-out control needs
  // the flag to explain itself.
  if (ImGui::IsItemHovered(whenDisabled ? ImGuiHoveredFlags_AllowWhenDisabled : ImGuiHoveredFlags_None))
    ImGui::SetTooltip("%s", text);
}

bool settingCheckbox(const char* label, bool& field) {
  // ImGui writes to the copy, which leaves settingStore as the one place where the field changes.
  bool value = field;
  if (!ImGui::Checkbox(label, &value)) return false;
  settingStore(field, value);
  return true;
}

namespace {

// The page's item width, narrowed where the label and the note after it
// would run past the page's edge; never below a few characters.
float fittedItemWidth(const char* label, const char* note) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // The last argument leaves out a "##" suffix, which belongs to the ImGui ID and is not drawn.
  float after = style.ItemInnerSpacing.x + ImGui::CalcTextSize(label, nullptr, true).x;
  if (note != nullptr) after += style.ItemSpacing.x + ImGui::CalcTextSize(note).x;
  const float room = ImGui::GetContentRegionAvail().x - after;
  // With 400 pixels available and 180 taken by label and note, an item width of 260 becomes 220.
  // Were only 40 left, a frame height of 30 would hold the control at 90.
  return std::max(std::min(ImGui::CalcItemWidth(), room), 3.0f * ImGui::GetFrameHeight());
}

}  // namespace

bool menuSlider(const char* label, int& value, int min, int max, const char* format, const char* note) {
  // The note is only measured here, to keep room for it; drawing it is left to the caller.
  ImGui::SetNextItemWidth(fittedItemWidth(label, note));
  // AlwaysClamp holds a number typed into the slider to min..max as well, not just a dragged one.
  return ImGui::SliderInt(label, &value, min, max, format, ImGuiSliderFlags_AlwaysClamp);
}

bool settingSlider(const char* label, int32_t& field, int min, int max, const char* format, const char* note) {
  int value = field;
  // The slider is drawn by the first half of the test, so that half has to come first. An edit
  // that ends on the stored value counts as no change.
  if (!menuSlider(label, value, min, max, format, note) || value == field) return false;
  settingStore(field, value);
  return true;
}

bool settingSlider(const char* label, uint32_t& field, int min, int max, const char* format, const char* note) {
  int value = static_cast<int>(field);
  // The slider works on int, so the result is turned back before it is compared with the unsigned
  // field.
  if (!menuSlider(label, value, min, max, format, note) || static_cast<uint32_t>(value) == field) return false;
  settingStore(field, static_cast<uint32_t>(value));
  return true;
}

bool beginMenuCombo(const char* label, const char* preview, const char* note) {
  // The preview's room: the frame less the arrow button and the text's inset.
  const float chrome = ImGui::GetFrameHeight() + ImGui::GetStyle().FramePadding.x;
  float width = fittedItemWidth(label, note);
  std::string shown = preview;
  if (ImGui::CalcTextSize(preview).x + chrome > width) {
    // Only the closed box loses the aside: "Sharp (slow)" shows as "Sharp", while the opened list
    // keeps its full entries. A preview without " (" stays whole.
    if (const char* aside = std::strstr(preview, " (")) shown.assign(preview, aside);
    // If the shortened text still does not fit, the box grows past the fitted width instead of
    // cutting it off.
    width = std::max(width, ImGui::CalcTextSize(shown.c_str()).x + chrome);
  }
  ImGui::SetNextItemWidth(width);
  // As with ImGui's own call, EndCombo is due only when this returns true.
  return ImGui::BeginCombo(label, shown.c_str());
}

bool menuCombo(const char* label, int& index, const char* const* entries, int count, const char* note) {
  bool chosen = false;
  // The index must already lie in 0..count-1, since its entry is read even while the list is
  // closed; settingCombo clamps for this reason.
  if (beginMenuCombo(label, entries[index], note)) {
    for (int i = 0; i < count; ++i) {
      const bool current = i == index;
      // Picking the entry that is already current closes the list without reporting a change.
      if (ImGui::Selectable(entries[i], current) && !current) {
        index = i;
        chosen = true;
      }
      // Keyboard and pad navigation then start at the current entry when the list opens.
      if (current) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  return chosen;
}

bool settingCombo(const char* label, int32_t& field, const char* const* entries, int count, const char* note) {
  // A stored 7 with four entries shows the last one, 3, and the field keeps its 7 until another
  // entry is picked. The count must be at least 1, or the clamp's limits would cross.
  int value = std::clamp(field, 0, count - 1);
  if (!menuCombo(label, value, entries, count, note) || value == field) return false;
  settingStore(field, value);
  return true;
}

bool drawGamePage() {
  Settings& s = settings();
  bool changed = settingCheckbox("Skip intro movies at start", s.skip_logos);
  ImGui::Spacing();
  ImGui::TextUnformatted("Fast-forward");
  const std::string hint = "Hold Tab (or click the right stick, " + gamepadButtonLabel(SDL_GAMEPAD_BUTTON_RIGHT_STICK) +
                           ", on a PC gamepad): the whole game runs faster.";
  drawWrappedDisabled(hint.c_str());
  // The |= always runs its right side. With || a change in one control would keep the later ones
  // from being drawn that frame.
  changed |= settingSlider("Speed", s.fast_forward, 2, 8, "%dx");
  changed |= settingCheckbox("Press once to toggle (instead of holding)", s.fast_forward_toggle);

  drawSectionHeading("Discord");
  changed |= settingCheckbox("Show what you are playing in Discord", s.discord_presence);
  itemTooltip("Rich Presence: 'In the menus' or 'On the course' with the time played. Talks only to the Discord "
              "app on this computer.");
  // The stored ID shows until the player edits the field; what they type is
  // never overwritten while they type.
  if (!g_clientId.editing) {
    // Stops at 23 characters so that the terminator below has its place.
    const size_t n = std::min(s.discord_client_id.size(), sizeof g_clientId.buffer - 1);
    std::memcpy(g_clientId.buffer, s.discord_client_id.data(), n);
    g_clientId.buffer[n] = '\0';
  }
  ImGui::InputText("Application ID", g_clientId.buffer, sizeof g_clientId.buffer, ImGuiInputTextFlags_CharsDecimal);
  // This asks about the item drawn last, so it has to follow the InputText directly. The answer
  // guards the buffer on the next frame.
  g_clientId.editing = ImGui::IsItemActive();
  // The ID is stored once, when the player leaves the field after an edit, and not at each
  // keystroke. The next frame's copy then brings the same text back.
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    s.discord_client_id = g_clientId.buffer;
    changed = true;
  }
  drawWrappedDisabled(("Status: " + discordStatusText()).c_str());
  drawWrappedDisabled("Discord shows the name of the application whose ID you enter. Create your own at "
           "https://discord.com/developers/applications (for example named \"Quillon Vesper\") and paste its "
           "Application ID here. No ID ships with the game.");
  return changed;
}

bool drawCheatsPage() {
  Settings& s = settings();
  // A row without a heading continues the section above it. The field is a pointer to a member, so
  // the table can be constexpr and is tied to the live settings only while drawing.
  struct Row {
    const char* heading;
    const char* label;
    bool Settings::*field;
    const char* hint;
  };
  static constexpr Row kRows[] = {
      {nullptr, "Unlock all competitions, modes and characters", &Settings::unlock_all,
       "Opens everything you would otherwise earn in the competition and character-match modes. The game saves "
       "it to the memory card at its next autosave; switching this off later does not lock anything again."},
      {"Shots", "Perfect impact on Auto shots", &Settings::perfect_impact,
       "The Auto impact cursor no longer wobbles: every shot gets the dead-centre impact. You still set the power."},
      {nullptr, "Infinite power shots", &Settings::infinite_power_shots, "Power shots are never used up."},
      {nullptr, "Infinite mulligans", &Settings::infinite_mulligans,
       "99 mulligans that never run out. The game then asks Continue / Mulligans after every shot, in every mode."},
      {nullptr, "No wind", &Settings::no_wind, "Every hole is calm."},
      {"Course", "Ball always lies on the fairway", &Settings::fairway_lie,
       "When your ball stops in the rough or a bunker, you play it as if from the fairway."},
      {nullptr, "Hold Z to sink the ball", &Settings::z_to_hole,
       "Hold Z (controller 1) while your ball is in the air or rolling: it drops into the hole."},
      {nullptr, "Every hole in one stroke", &Settings::one_stroke,
       "Your stroke count stays at 1, so every hole you finish scores as a hole in one (the 12-stroke give-up no "
       "longer happens)."},
      {nullptr, "999 coins (Zarvel)", &Settings::max_coins, "Your collected coin count is held at 999."},
  };
  bool changed = false;
  for (const Row& row : kRows) {
    if (row.heading != nullptr) drawSectionHeading(row.heading);
    // Compares addresses, which works because the loop takes each row by reference; a copy would
    // never match.
    const bool first = &row == &kRows[0];
    if (first) ImGui::PushStyleColor(ImGuiCol_Text, kAccent);
    changed |= settingCheckbox(row.label, s.*row.field);
    if (first) ImGui::PopStyleColor();
    drawHint(row.hint);
  }
  return changed;
}

bool drawAudioPage() {
  Settings& s = settings();
  bool changed = settingSlider("Volume", s.volume, 0, 100, "%d%%");
  changed |= settingCheckbox("Mute", s.mute);
  // Volume 60 is sent as 0.6. Muting sends 0 but leaves the stored volume alone, so unmuting
  // brings 0.6 back.
  if (changed && callbacks().setAudioVolume != nullptr)
    callbacks().setAudioVolume(s.mute ? 0.0f : static_cast<float>(s.volume) / 100.0f);
  return changed;
}

void drawDiscPage() {
  const Settings& s = settings();
  drawWrappedDisabled("The game reads your Pellam Skerry: Quillon Vantle (USA) disc image every time it starts:");
  ImGui::TextWrapped("%s", s.disc.empty() ? "(none chosen yet)" : s.disc.c_str());
  ImGui::Spacing();
  // The button stands first in the test so that it is drawn even without a callback; a click then
  // does nothing.
  if (ImGui::Button("Choose a different disc image...") && callbacks().changeDisc != nullptr) {
    std::string error;
    // There are three outcomes: true for a disc taken, false with a message for a failure, and
    // false with an empty message for a cancelled dialog. A failure does not clear the saved flag,
    // so the restart button from an earlier success stays.
    if (callbacks().changeDisc(error)) {
      g_disc.saved = true;
      g_disc.error.clear();
    } else if (!error.empty()) {
      g_disc.error = error;  // a cancelled dialog leaves the last error on screen
    }
  }
  if (!g_disc.error.empty()) drawWrapped(kAlert, g_disc.error.c_str());
  if (g_disc.saved) {
    ImGui::Spacing();
    ImGui::TextColored(kSuccess, "Saved. The game starts from this disc after a restart.");
    if (ImGui::Button("Restart now")) callRestartGame();
  }
}

namespace {

void drawCheckState(const update::Release& release) {
  using update::CheckState;
  switch (release.state) {
    case CheckState::NotChecked: ImGui::TextDisabled("Not checked yet."); break;
    case CheckState::Checking: ImGui::TextUnformatted("Checking GitHub for a new release..."); break;
    case CheckState::UpToDate:
      ImGui::TextUnformatted("Up to date (latest release:");
      ImGui::SameLine();
      ImGui::TextColored(kSuccess, "%s).", release.tag.c_str());
      break;
    case CheckState::Available:
      ImGui::TextColored(kAccent, "%s", release.tag.c_str());
      ImGui::SameLine();
      ImGui::TextUnformatted("is available.");
      break;
    case CheckState::NoRelease: ImGui::TextDisabled("No release has been published yet."); break;
    // Every state not named above is shown as a failed check, with the release's error text.
    default:
      ImGui::TextUnformatted("Could not check:");
      ImGui::SameLine();
      drawWrapped(kAlert, release.error.c_str());
      break;
  }
}

const char* busyText(int installState) {
  switch (installState) {
    case update::InstallState::Downloading: return "Downloading";
    case update::InstallState::Verifying: return "Checking the download";
    case update::InstallState::Unpacking: return "Unpacking";
    // Called only while an install is busy, so what is left here is the Installing state.
    default: return "Installing";
  }
}

}  // namespace

bool drawUpdatePage() {
  using update::CheckState;
  using update::InstallState;
  // Both states are copied once per draw, so all parts of the page agree even if a check or an
  // install moves on meanwhile.
  const update::Release release = update::checkStatus();
  const update::Install install = update::installStatus();
  ImGui::Text("This version: %s", update::currentVersion());
  ImGui::Spacing();
  // The launcher does the updating here, so the check, install and start-up controls are all left
  // out and no setting can change.
  if (update::launcherManaged()) {
    ImGui::TextWrapped("Brookmere keeps this game up to date.");
    return false;
  }
  drawCheckState(release);
  ImGui::Spacing();
  // Relies on the order of the states: whatever lies from Downloading to Installing counts as work
  // in progress.
  const bool busy = install.state >= InstallState::Downloading && install.state <= InstallState::Installing;
  if (release.state == CheckState::Available && install.state != InstallState::Installed) {
    std::string reason;
    if (update::canInstall(release, reason)) {
      // The button stays visible but takes no click while an install runs, so a second one cannot
      // be started from here.
      ImGui::BeginDisabled(busy);
      if (ImGui::Button(("Download and install " + release.tag).c_str())) update::startInstall(release);
      ImGui::EndDisabled();
    } else {
      ImGui::TextWrapped("It cannot be installed here (%s).", reason.c_str());
      if (ImGui::Button("Open the release page")) update::openReleasePage(release.pageUrl);
    }
  }
  if (busy) {
    ImGui::Text("%s...", busyText(install.state));
    // Only the download has a measured progress; the later stages show a full bar. The width of -1
    // reaches to the right edge, and the empty text replaces ImGui's percentage.
    ImGui::ProgressBar(install.state == InstallState::Downloading ? install.progress : 1.0f, ImVec2(-1, 0), "");
  }
  if (install.state == InstallState::Failed) {
    ImGui::TextUnformatted("The update failed:");
    ImGui::SameLine();
    drawWrapped(kAlert, install.message.c_str());
  }
  if (install.state == InstallState::Installed) {
    ImGui::TextColored(kSuccess, "%s", release.tag.c_str());
    ImGui::SameLine();
    ImGui::TextUnformatted("is installed. Restart to play it.");
    if (ImGui::Button("Restart now")) callRestartGame();
  }
  // The button comes last in the test, so it is drawn only when the rest holds. A failed install
  // is not busy and still allows a new check; a finished one leaves only the restart.
  if (!busy && release.state != CheckState::Checking && install.state != InstallState::Installed &&
      ImGui::Button("Check now"))
    update::startCheck();
  ImGui::Spacing();
  ImGui::Separator();
  const bool changed = settingCheckbox("Check for updates when the game starts", settings().update_check);
  if (!release.notes.empty() && release.state == CheckState::Available) {
    ImGui::Spacing();
    ImGui::TextDisabled("Release notes");
    ImGui::TextWrapped("%s", release.notes.c_str());
  }
  return changed;
}

void drawAboutPage() {
  ImGui::TextWrapped(
      "Quillon Vesper PC port: the GameCube executable from your own disc, statically recompiled to native code, "
      "rendered with Kestrel.");
  ImGui::Spacing();
  ImGui::TextWrapped("Disc: %s", settings().disc.c_str());
  ImGui::TextWrapped("Settings: %s", settingsPath().c_str());
}

namespace detail {
// Part of detail::resetMenu, so that no disc message or half-typed ID outlives the menu state it
// belonged to.
void resetMenuPages() {
  g_disc = {};
  g_clientId = {};
}
// Refers to the live string: it reads as empty again after a reset or a disc that was taken.
const std::string& discPageError() { return g_disc.error; }
}  // namespace detail

}  // namespace ui
