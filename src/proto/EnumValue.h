// Setting an enumeration field from a computed number that may lie outside the enumeration.
#pragma once

#include <cstdint>

#include <google/protobuf/unknown_field_set.h>

#include "locker.pb.h"

// Sets an enumeration field of a generated message from a computed value. A value the enumeration
// declares goes through the field's setter. Any other value is not stored in the field (the
// generated setter would abort on it): the field is cleared and the value is kept in the message's
// unknown fields as a varint under the field's number, encoded as the field itself would encode it
// (a negative value as ten bytes), so it still goes out on the wire; it is written after the known
// fields. A value kept that way by an earlier call is dropped first, so the field is sent once.
//
//   SetEnumValue(track, Track::kRatingFieldNumber, value, Track_Rating_IsValid,
//                &Track::set_rating, &Track::clear_rating);
template <class Message, class Enum>
void SetEnumValue(Message& message, int fieldNumber, int value, bool (*isValid)(int), void (Message::*set)(Enum),
                  void (Message::*clear)()) {
    google::protobuf::UnknownFieldSet* unknown = message.mutable_unknown_fields();
    unknown->DeleteByNumber(fieldNumber);
    if (isValid(value)) {
        (message.*set)(static_cast<Enum>(value));
        return;
    }
    (message.*clear)();
    unknown->AddVarint(fieldNumber, static_cast<uint64_t>(static_cast<int64_t>(value)));
}

// Sets a track's rating from a computed value (the library record's rating plus one, unchecked):
// 1 to 6 are NOT_RATED to FIVE_STARS; any other value goes out as the same number in field 31.
void SetTrackRating(wireless_mobiro_brisko::Track& track, int value);
