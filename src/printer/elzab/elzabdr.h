/* The function set of the Elzab maker library (elzabdr), as the Elzab driver
 * calls it and as tools/elzab-emulator exports it.
 *
 * Every function answers a 32-bit result: 0 is success, any other value an
 * error code that pErrMessage turns into the library's own message. Text
 * arguments are zero-terminated Windows-1250 bytes; a `char *` argument named
 * lBuffer is a VKP_MAKERLIB_TEXT_SIZE-byte area the library fills. Amounts are
 * integers in hundredths (grosze), quantities in ten-thousandths, VAT rates in
 * hundredths of a percent (2300 is 23 %, 10000 the exempt rate, a negative
 * value an inactive rate).
 *
 * X(result type, name, parameter list) once per function. */
#ifndef VKP_ELZABDR_H
#define VKP_ELZABDR_H

#include "printer/makerlib/makerlib.h"

#define VKP_ELZABDR_FUNCTIONS(X)                                                                     \
    X(int32_t, pDllVersion, (char *lBuffer))                                                         \
    X(int32_t, ClearDebugMode, (void))                                                               \
    X(int32_t, CommunicationInit, (int32_t lPort, int32_t lBaud, int32_t lTimeout))                  \
    X(int32_t, CommunicationEnd, (void))                                                             \
    X(int32_t, pDeviceName, (char *lBuffer))                                                         \
    X(int32_t, pErrMessage, (int32_t lCode, char *lBuffer))                                          \
    X(int32_t, ErasePayments, (void))                                                                \
    X(int32_t, EraseLines, (void))                                                                   \
    X(int32_t, ReceiptBegin, (void))                                                                 \
    X(int32_t, pInvoiceBegin,                                                                        \
      (const char *lNumber, const char *lLine1, const char *lLine2, const char *lLine3,              \
       const char *lLine4, const char *lLine5, const char *lLine6, const char *lNIP))                \
    X(int32_t, ReceiptCancel, (void))                                                                \
    X(int32_t, pReceiptItem,                                                                         \
      (int32_t lKind, const char *lName, int32_t lRate, int32_t lFlags, int32_t lQuantity,           \
       int32_t lQuantityDecimals, const char *lUnit, int32_t lPrice, int32_t *lResult))              \
    X(int32_t, pSendPayment, (int32_t lNumber, const char *lName, int32_t lAmount, int32_t lChange)) \
    X(int32_t, ReceiptEnd, (int32_t lMode))                                                          \
    X(int32_t, pFillLines, (int32_t lLine, const char *lText, int32_t *lResult))                     \
    X(int32_t, WriteLineFeed, (int32_t lLines))                                                      \
    X(int32_t, OpenDrawer, (int32_t lDrawer))                                                        \
    X(int32_t, pReadClock, (char *lBuffer))                                                          \
    X(int32_t, ChangeTime, (int32_t lHour, int32_t lMinute))                                         \
    X(int32_t, DailyReport, (int32_t lMode))                                                         \
    X(int32_t, MonthlyReport, (int32_t lMode, int32_t lYear, int32_t lMonth))                        \
    X(int32_t, PeriodReport,                                                                         \
      (int32_t lMode, int32_t lYear1, int32_t lMonth1, int32_t lDay1, int32_t lYear2,                \
       int32_t lMonth2, int32_t lDay2))                                                              \
    X(int32_t, ReceiptNumber, (uint32_t * lNumber))                                                  \
    X(int32_t, ReadVAT,                                                                              \
      (int32_t * lResult, int32_t * lA, int32_t * lB, int32_t * lC, int32_t * lD, int32_t * lE,      \
       int32_t * lF, int32_t * lG))                                                                  \
    X(int32_t, SetVAT,                                                                               \
      (int32_t * lResult, int32_t lA, int32_t lB, int32_t lC, int32_t lD, int32_t lE, int32_t lF,    \
       int32_t lG))

#endif
