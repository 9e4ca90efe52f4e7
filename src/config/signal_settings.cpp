#include <locale>
#include <sstream>
#include <string>

#include "drelk.h"
#include "log.h"
#include "signal_file.h"
#include "text_reading.h"

namespace {

using drelk_text::present;
using drelk_text::read_float;
using drelk_text::read_int;
using drelk_text::text_of;

// Parts of a mode-3 joined alarm ID text, in their order.
constexpr const char* kJoinedIdKeys[] = {"NMAlarmID", "ID", "SignalNumber"};

// One group of limit keys of a "thresholdSetting" entry and the map it fills.
template <typename Device>
struct LimitGroup {
  const char* value_key;            // threshold
  const char* recover_key;          // recovery value
  const char* level_key;            // alarm level
  const char* suffix;               // appended to the entry's "ID"
  SignalThresholdMap Device::*map;  // map the group fills
};

// A double as a default stream writes it (six significant digits), with '.'
// whatever the process locale.
std::string default_stream_text(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

}  // namespace

template <typename Data, typename Base, int RecordType>
bool UniDataDevice<Data, Base, RecordType>::InitSetting(const Json::Value& setting) {
  record_.data_id = this->DataId();
  if (present(setting, "appSetting")) {
    const Json::Value& app = setting["appSetting"];
    if (present(app, "b_mode")) {
      const int32_t mode = read_int(text_of(app["b_mode"]));
      b_mode_ = static_cast<BMode>(mode);
      drelk_log::line("InitSetting " + std::to_string(this->DataId()) +
                      " b_mode_:" + std::to_string(mode));
    }
  }
  switch (b_mode_) {
    case BMode::SignalFile:
      drelk_config::load_signal_file(this->system(), this->DataId(), this->DeviceType(),
                                     aiSignalMap_, alarmSignalIdMap_);
      break;
    case BMode::ThresholdSettings:
      InitThresholdIdTables(setting);
      break;
    case BMode::ThresholdMaps:
      InitSignalThresholdMaps(setting);
      break;
    default:
      break;
  }
  return Base::InitSetting(setting);
}

template <typename Data, typename Base, int RecordType>
void UniDataDevice<Data, Base, RecordType>::InitThresholdIdTables(const Json::Value& setting) {
  // These lines look like leftovers, but a host's log parser may match them
  // (see log.h): they stay, word for word.
  drelk_log::line("here 1");
  if (!present(setting, "thresholdSetting")) return;
  drelk_log::line("here 2");
  const Json::Value& members = setting["thresholdSetting"];
  const std::string data_id = std::to_string(this->DataId());
  // Anything but an object raises the JSON library's type error here.
  for (const std::string& name : members.getMemberNames()) {
    drelk_log::line("here " + name);
    const Json::Value& entry = members[name];
    if (!entry.isObject()) continue;
    if (present(entry, "SignalName")) thresholdSignalNameMap_[name] = text_of(entry["SignalName"]);
    std::string joined;
    for (const char* key : kJoinedIdKeys) {
      if (present(entry, key)) {
        joined += text_of(entry[key]);
      } else {
        drelk_log::line(data_id + " " + key + " is missing");
      }
      joined += ';';
    }
    // Looking the name up adds it to the host's tables with 0, as the host's
    // own lookups do.
    const int level = this->levelTable_[name];
    const float value = this->valueTable_[name];
    drelk_log::line("vintar:" + name + ":" + joined + " level:" + std::to_string(level) +
                    " value:" + default_stream_text(value));
    thresholdAlarmIdMap_[name] = std::move(joined);
  }
}

template <typename Data, typename Base, int RecordType>
void UniDataDevice<Data, Base, RecordType>::InitSignalThresholdMaps(const Json::Value& setting) {
  using Self = UniDataDevice<Data, Base, RecordType>;
  static constexpr LimitGroup<Self> kGroups[] = {
      {"UpValue", "UpReconverValue", "UpAlarmLevel", "001", &Self::upThresholdMap_},
      {"Up2Value", "Up2ReconverValue", "Up2AlarmLevel", "002", &Self::up2ThresholdMap_},
      {"LowValue", "LowReconverValue", "LowAlarmLevel", "003", &Self::lowThresholdMap_},
      {"Low2Value", "Low2ReconverValue", "Low2AlarmLevel", "004", &Self::low2ThresholdMap_},
  };
  // Rebuilt from nothing, so every limit starts cleared.
  for (const auto& group : kGroups) (this->*group.map).clear();
  if (!present(setting, "thresholdSetting")) return;
  const Json::Value& members = setting["thresholdSetting"];
  if (!members.isObject()) return;
  for (const Json::Value& entry : members) {
    if (!entry.isObject()) continue;
    if (!present(entry, "ID") || !present(entry, "SignalName")) continue;
    const std::string id = text_of(entry["ID"]);
    const std::string name = text_of(entry["SignalName"]);
    if (id.empty() || name.empty()) continue;
    for (const auto& group : kGroups) {
      FillSignalThreshold(entry, name, id, group.value_key, group.recover_key, group.level_key,
                          group.suffix, this->*group.map);
    }
  }
}

template <typename Data, typename Base, int RecordType>
void UniDataDevice<Data, Base, RecordType>::FillSignalThreshold(
    const Json::Value& entry, const std::string& name, const std::string& id, const char* valueKey,
    const char* recoverKey, const char* levelKey, const char* suffix, SignalThresholdMap& map) {
  std::string texts[3];
  const char* keys[3] = {valueKey, recoverKey, levelKey};
  for (int i = 0; i < 3; ++i) {
    if (!present(entry, keys[i])) return;
    texts[i] = text_of(entry[keys[i]]);
    if (texts[i].empty()) return;
  }
  map[name] = SignalThreshold{id + suffix, read_float(texts[0]), read_float(texts[1]), false,
                              read_int(texts[2])};
}

template bool DrelkBase::InitSetting(const Json::Value&);
template void DrelkBase::InitThresholdIdTables(const Json::Value&);
template void DrelkBase::InitSignalThresholdMaps(const Json::Value&);
template void DrelkBase::FillSignalThreshold(const Json::Value&, const std::string&,
                                             const std::string&, const char*, const char*,
                                             const char*, const char*, SignalThresholdMap&);
