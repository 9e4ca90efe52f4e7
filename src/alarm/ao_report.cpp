#include "drelk.h"

template <typename Data, typename Base, int RecordType>
bool UniDataDevice<Data, Base, RecordType>::CheckAOReport(const std::string&, const std::string&,
                                                          float) {
  return false;
}

template bool DrelkBase::CheckAOReport(const std::string&, const std::string&, float);
