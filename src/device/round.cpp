#include "drelk.h"

template <typename Data, typename Base, int RecordType>
bool UniDataDevice<Data, Base, RecordType>::LoadFromCache(const unsigned char*, int) {
  return false;
}

template <typename Data, typename Base, int RecordType>
void UniDataDevice<Data, Base, RecordType>::RoundDone() {}

template bool DrelkBase::LoadFromCache(const unsigned char*, int);
template void DrelkBase::RoundDone();
