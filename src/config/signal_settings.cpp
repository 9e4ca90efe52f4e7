#include "drelk.h"

template <typename Data, typename Base, int RecordType>
bool UniDataDevice<Data, Base, RecordType>::InitSetting(const Json::Value& setting) {
  return Base::InitSetting(setting);
}

template <typename Data, typename Base, int RecordType>
void UniDataDevice<Data, Base, RecordType>::InitThresholdIdTables(const Json::Value&) {}

template <typename Data, typename Base, int RecordType>
void UniDataDevice<Data, Base, RecordType>::InitSignalThresholdMaps(const Json::Value&) {}

template <typename Data, typename Base, int RecordType>
void UniDataDevice<Data, Base, RecordType>::FillSignalThreshold(
    const Json::Value&, const std::string&, const std::string&, const char*, const char*,
    const char*, const char*, SignalThresholdMap&) {}

template bool DrelkBase::InitSetting(const Json::Value&);
template void DrelkBase::InitThresholdIdTables(const Json::Value&);
template void DrelkBase::InitSignalThresholdMaps(const Json::Value&);
template void DrelkBase::FillSignalThreshold(const Json::Value&, const std::string&,
                                             const std::string&, const char*, const char*,
                                             const char*, const char*, SignalThresholdMap&);
