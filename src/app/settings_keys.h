#pragma once
// The keys of settings.ini in file order, each with its section, its comment
// and how its value text is read into and written from the record.
#include "app/settings.h"

#include <span>
#include <string>
#include <string_view>

enum class SettingsSection { Game, Display, Controls, Discord, Audio };

struct SettingKey {
  std::string_view name;
  SettingsSection section;
  std::string_view comment;  // empty: the key's line carries none
  bool verbatim;             // a string copied as written
  void (*apply)(Settings& record, std::string_view value);
  std::string (*format)(const Settings& record);
  void (*copy)(Settings& to, const Settings& from);
  bool (*same)(const Settings& a, const Settings& b);
};

std::span<const SettingKey> settingKeys();
// Null for a name no field has.
const SettingKey* findSettingKey(std::string_view name);
std::string_view settingsSectionName(SettingsSection section);
