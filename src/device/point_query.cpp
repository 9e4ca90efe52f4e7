#include <stdexcept>

#include "drelk.h"

std::string drelk::Get_Value(unsigned, const std::string&) const {
  throw std::out_of_range("数据未就绪");
}
