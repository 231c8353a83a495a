// The one way a module builds its API table and its descriptor from one list.
//
// The module's public header writes every provided name once, as an X-macro with
// four kinds of items:
//
//   #define TAVLO_THUMBS_LIST(ENTRY, FIELD, CLASS, METHOD)
//     CLASS(ThumbMaker)
//     METHOD(ThumbMaker, request) METHOD(ThumbMaker, poll) ...
//     ENTRY(make_thumb_maker, &tavlo_thumbs::make_thumb_maker)
//     ENTRY(THUMBS_VERSION, tavlo_thumbs::THUMBS_VERSION)
//
//   ENTRY(name, value)  a field `name` of the table, holding `value`; listed as "name"
//   FIELD(name, value)  a field of the table that is not a provided name (a layout check)
//   CLASS(T)            listed as "T"
//   METHOD(T, m)        listed as "T.m"; a compile-time check that T has the method m
//
// and declares its table from the same list:
//
//   struct Api { TAVLO_MODULE_API_FIELDS(TAVLO_THUMBS_LIST) };
//
// In the module's source, inside an unnamed namespace of the module's namespace:
//
//   TAVLO_MODULE_DESCRIPTOR("tavlo_thumbs", THUMBS_VERSION, TAVLO_THUMBS_LIST)
//
// expands to the method checks, the table `API` filled from the entries and fields,
// the names list `NAMES` (in the list's order) and `DESCRIPTOR`. So a name is listed
// exactly when the table holds it or the class has it.
#pragma once

#include <iterator>
#include <type_traits>

#include "common/tavlo_module.h"

#define TAVLO_DETAIL_NOTHING(...)

// Inside `struct Api { ... }`: one field per ENTRY and FIELD, typed by its value.
#define TAVLO_DETAIL_API_FIELD(name, value) std::remove_const_t<decltype(value)> name;
#define TAVLO_MODULE_API_FIELDS(LIST) \
  LIST(TAVLO_DETAIL_API_FIELD, TAVLO_DETAIL_API_FIELD, TAVLO_DETAIL_NOTHING, TAVLO_DETAIL_NOTHING)

#define TAVLO_DETAIL_CHECK_METHOD(T, m) static_assert(std::is_member_function_pointer_v<decltype(&T::m)>);
#define TAVLO_DETAIL_VALUE(name, value) value,
#define TAVLO_DETAIL_ENTRY_NAME(name, value) #name,
#define TAVLO_DETAIL_CLASS_NAME(T) #T,
#define TAVLO_DETAIL_METHOD_NAME(T, m) #T "." #m,

#define TAVLO_MODULE_DESCRIPTOR(module, version, LIST)                                                         \
  LIST(TAVLO_DETAIL_NOTHING, TAVLO_DETAIL_NOTHING, TAVLO_DETAIL_NOTHING, TAVLO_DETAIL_CHECK_METHOD)            \
  const Api API{LIST(TAVLO_DETAIL_VALUE, TAVLO_DETAIL_VALUE, TAVLO_DETAIL_NOTHING, TAVLO_DETAIL_NOTHING)};     \
  const char* const NAMES[] = {                                                                                \
      LIST(TAVLO_DETAIL_ENTRY_NAME, TAVLO_DETAIL_NOTHING, TAVLO_DETAIL_CLASS_NAME, TAVLO_DETAIL_METHOD_NAME)}; \
  const tavlo::ModuleDescriptor DESCRIPTOR{module, version, NAMES, std::size(NAMES), &API};
