/*
 * Describes the restore state as a table of two fields, so that the shared codec reads and writes
 * it.
 */
#include "records/restore_state.h"

#include "records/codec.h"

namespace vellarin::record_codec {

template <>
struct Schema<RestoreState> {
  static constexpr std::string_view name = "RestoreState";
  // Swapping these fields would change the written key order and the meaning of the array form.
  static constexpr auto fields =
      std::make_tuple(VELLARIN_FIELD(RestoreState, version, true),
                      VELLARIN_FIELD(RestoreState, pending_accounts, true));
};

}  // namespace vellarin::record_codec

namespace vellarin {

Result<RestoreState> read_restore_state(std::string_view text) {
  return record_codec::read_document<RestoreState>(text);
}

std::string write_restore_state_pretty(const RestoreState& state) {
  return record_codec::write_document(state, true);
}

}  // namespace vellarin
