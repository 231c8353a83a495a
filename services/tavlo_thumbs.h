// Thumbnail maker: pictures for the clip list, made on a background worker.
//
// The main thread orders pictures by key (`request`) and collects finished ones
// (`poll`) when the worker announces them (`on_ready`) or from its own timer; the
// worker decodes with libavformat/libavcodec, fits the frame into the wanted box
// with libswscale and hands it over as base64 text of a PNG file, which a Tk photo
// image reads as it stands.
//
// The App reaches this module only through its descriptor
// (`vistrel_module_tavlo_thumbs`, see common/tavlo_module.h) and the `Api` table
// below; tests link the library and may call `make_thumb_maker` directly.
//
// Thread-safety: every method of `ThumbMaker` is meant for one owning thread (the
// main thread). The worker touches no caller state; it hands results back only
// through the maker's locked output queue. No method waits for the worker except
// the destructor, which stops it and joins (opening and reading are interrupted
// by the stop, so that join is short). No method throws except `make_thumb_maker`
// (std::bad_alloc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/module_descriptor.h"

namespace tavlo_thumbs {

inline constexpr const char* THUMBS_VERSION = "1.0.0";

// Opaque to the maker; the browser uses {"clip", absolute path}.
using ThumbKey = std::pair<std::string, std::string>;

// One finished picture: its key and the PNG file as standard base64 text
// (with "=" fill, no line breaks).
struct Thumb {
  ThumbKey key;
  std::string png_base64;
};

class ThumbMaker {
 public:
  virtual ~ThumbMaker() = default;

  // Orders the picture of `frame` (frame number at the file's own rate, taken as
  // the time frame / max(1, rate); negative counts as 0) of `path`, fitted into
  // `width` x `height` without cropping or enlarging (0 or less: native size).
  // False when the key is already ordered or done (until `forget`/`forget_all`, or
  // until its job failed) and after `stop`; otherwise queues the job, starts the
  // worker if none runs and answers true. Lower `prio` is served first; equal
  // priorities in request order. A key whose order still waits, asked again with a
  // lower `prio`, moves ahead (the answer is still false: it is the same order).
  // With a `look` (a baked .cube file, see core/colour_table.h) the picture is
  // shown through that colour transform; one that cannot be read gives the
  // picture without it.
  virtual bool request(const ThumbKey& key, const std::string& path, std::int64_t frame, int width, int height,
                       int prio = 1, const std::string& look = {}) = 0;

  // Up to `limit` finished pictures, oldest first; never waits.
  virtual std::vector<Thumb> poll(std::size_t limit = 8) = 0;

  // `ready` is called on the worker each time a picture waits for `poll`, so the
  // owner can wake its loop instead of waiting for its next pass. It runs under the
  // output queue's lock: once this returns, the callback it replaced is never
  // called again, and `ready` must not call back into the maker. Empty (the
  // default): nothing is called. The maker's destructor ends the worker first, so
  // nothing is called after it either.
  virtual void on_ready(std::function<void()> ready) = 0;

  // Lets `key` be ordered again; its order, if it still waits, is dropped (a
  // picture already being made is still delivered).
  virtual void forget(const ThumbKey& key) = 0;

  // Lets every key be ordered again (used when the wanted size changes); waiting
  // orders are dropped.
  virtual void forget_all() = 0;

  // Ends the worker after the job it is on; waiting jobs are dropped and no
  // further request is accepted. Finished pictures can still be polled.
  virtual void stop() = 0;

  // True while the worker thread runs (diagnostics and tests).
  virtual bool working() const = 0;
};

// A new idle maker; its worker starts with the first accepted request.
std::unique_ptr<ThumbMaker> make_thumb_maker();

// The one list behind both the API table and the descriptor's names, so a name is
// listed exactly when the table carries it or the class has it (see
// common/module_descriptor.h): the class and its methods, then the table's entries.
#define TAVLO_THUMBS_LIST(ENTRY, FIELD, CLASS, METHOD)                                                        \
  CLASS(ThumbMaker)                                                                                           \
  METHOD(ThumbMaker, request)                                                                                 \
  METHOD(ThumbMaker, poll) METHOD(ThumbMaker, stop) METHOD(ThumbMaker, forget) METHOD(ThumbMaker, forget_all) \
      METHOD(ThumbMaker, working) METHOD(ThumbMaker, on_ready)                                                \
          ENTRY(make_thumb_maker, &tavlo_thumbs::make_thumb_maker)                                            \
              ENTRY(THUMBS_VERSION, tavlo_thumbs::THUMBS_VERSION)

// The table the App calls through (see common/tavlo_module.h).
struct Api {
  TAVLO_MODULE_API_FIELDS(TAVLO_THUMBS_LIST)
};

}  // namespace tavlo_thumbs

extern "C" const tavlo::ModuleDescriptor* vistrel_module_tavlo_thumbs();
