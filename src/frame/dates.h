// The calendar routines: day serials from 1 January 1899, their inverse, the date check, date
// arithmetic on date texts, weekday names, date stamps and times of day in seconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

bool IsLeapYear(int16_t year);
int32_t DateToSerial(int16_t month, int16_t day, int16_t year);
void Dater2A(int32_t serial, int16_t& month, int16_t& day, int16_t& year);
int16_t CheckDate(int16_t month, int16_t day, int16_t year);
void FillDate(int16_t month, int16_t day, int16_t year, std::string& text);
void CalcDate(std::string_view dateText, int32_t days, int16_t direction, std::string& result,
              int16_t& status);
std::string Weekday1(int16_t month, int16_t day, int16_t year);
int32_t DateToStamp(std::string_view text);
std::string StampToDate(int32_t stamp);
int32_t TimeToSeconds(std::string_view text);
