// The descriptor of a module whose public header lists one class's methods and the
// entries of its API table as X-macros:
//
//   #define TAVLO_THUMBS_METHODS(X) X(request) X(poll) ...
//   #define TAVLO_THUMBS_ENTRIES(X) X(make_thumb_maker, &tavlo_thumbs::make_thumb_maker) ...
//
// In the module's source, inside an unnamed namespace of the module's namespace:
//
//   #define TAVLO_DESCRIPTOR_CLASS ThumbMaker
//   TAVLO_CLASS_MODULE_DESCRIPTOR("tavlo_thumbs", THUMBS_VERSION, TAVLO_THUMBS_METHODS, TAVLO_THUMBS_ENTRIES)
//   #undef TAVLO_DESCRIPTOR_CLASS
//
// expands to a compile-time check that every listed method exists on the class,
// the table `API` filled from the entries, the names list `NAMES` (the class, then
// "Class.method" for each method, then each entry's name) and `DESCRIPTOR`. A name
// is listed exactly when the table holds it or the class has it.
#pragma once

#include <iterator>
#include <type_traits>

#include "common/tavlo_module.h"

#define TAVLO_DETAIL_STR2(x) #x
#define TAVLO_DETAIL_STR(x) TAVLO_DETAIL_STR2(x)
#define TAVLO_DETAIL_CHECK_METHOD(m) \
  static_assert(std::is_member_function_pointer_v<decltype(&TAVLO_DESCRIPTOR_CLASS::m)>);
#define TAVLO_DETAIL_METHOD_NAME(m) TAVLO_DETAIL_STR(TAVLO_DESCRIPTOR_CLASS) "." #m,
#define TAVLO_DETAIL_ENTRY_VALUE(name, value) value,
#define TAVLO_DETAIL_ENTRY_NAME(name, value) #name,

#define TAVLO_CLASS_MODULE_DESCRIPTOR(module, version, METHODS, ENTRIES)                              \
  METHODS(TAVLO_DETAIL_CHECK_METHOD)                                                                  \
  const Api API{ENTRIES(TAVLO_DETAIL_ENTRY_VALUE)};                                                   \
  const char* const NAMES[] = {TAVLO_DETAIL_STR(TAVLO_DESCRIPTOR_CLASS), METHODS(TAVLO_DETAIL_METHOD_NAME) \
                                   ENTRIES(TAVLO_DETAIL_ENTRY_NAME)};                                  \
  const tavlo::ModuleDescriptor DESCRIPTOR{module, version, NAMES, std::size(NAMES), &API};
