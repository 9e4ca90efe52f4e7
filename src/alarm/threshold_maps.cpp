#include "drelk.h"

template <typename Data, typename Base, int RecordType>
void UniDataDevice<Data, Base, RecordType>::CheckSignalThresholdMap(SignalThresholdMap&, bool) {}

template void DrelkBase::CheckSignalThresholdMap(SignalThresholdMap&, bool);
