/* The function set of the Farex maker library (fprnuser), as the Farex driver
 * calls it and as tools/farex-emulator exports it.
 *
 * OpenFPrn and CloseFPrn answer 0 on success. Every other function takes its
 * own arguments, then an answer buffer and a pointer to that buffer's length
 * (in: its size, out: the length of the answer written), and answers a
 * TReturnValues: P0 < 0 means the command failed and P1 holds the detail code.
 * Answers are fixed-position texts beginning "O0". Texts are zero-terminated
 * Windows-1250 bytes; amounts, prices and quantities are doubles (złoty).
 *
 * X(result type, name, parameter list) once per function. */
#ifndef VKP_FPRNUSER_H
#define VKP_FPRNUSER_H

#include "printer/makerlib/makerlib.h"

typedef struct TReturnValues {
    int32_t P0, P1, P2, P3, P4, P5, P6;
} TReturnValues;

#define VKP_FPRNUSER_FUNCTIONS(X)                                                                     \
    X(int32_t, OpenFPrn, (const char *lPort, int32_t lBaud))                                          \
    X(int32_t, CloseFPrn, (void))                                                                     \
    X(TReturnValues, cmSoftwareStatus, (char *lBuffer, int32_t *lBufLen))                             \
    X(TReturnValues, cmHardwareStatus, (char *lBuffer, int32_t *lBufLen))                             \
    X(TReturnValues, cmUploadTaxRate, (char *lBuffer, int32_t *lBufLen))                              \
    X(TReturnValues, cmSaleItem,                                                                      \
      (double lQuantity, const char *lUnit, double lPrice, const char *lRate, const char *lName,      \
       int32_t lArg1, int32_t lArg2, int32_t lArg3, char *lBuffer, int32_t *lBufLen))                 \
    X(TReturnValues, cmSetSysNum, (const char *lNumber, char *lBuffer, int32_t *lBufLen))             \
    X(TReturnValues, cmPayment,                                                                       \
      (int32_t lKind, const char *lName, double lAmount, char *lBuffer, int32_t *lBufLen))            \
    X(TReturnValues, cmReceiptCancel, (const char *lText, char *lBuffer, int32_t *lBufLen))           \
    X(TReturnValues, cmReceiveCash, (double lAmount, char *lBuffer, int32_t *lBufLen))                \
    X(TReturnValues, cmPaidOut, (double lAmount, char *lBuffer, int32_t *lBufLen))                    \
    X(TReturnValues, cmCashInDrawer, (char *lBuffer, int32_t *lBufLen))                               \
    X(TReturnValues, cmZReport, (char *lBuffer, int32_t *lBufLen))                                    \
    X(TReturnValues, cmXReport, (int32_t lMode, char *lBuffer, int32_t *lBufLen))                     \
    X(TReturnValues, cmMemReportMonthly,                                                              \
      (int32_t lMode, int32_t lMonth, int32_t lYear, char *lBuffer, int32_t *lBufLen))                \
    X(TReturnValues, cmMemReportByDate,                                                               \
      (int32_t lShort, int32_t lDay1, int32_t lMonth1, int32_t lYear1, int32_t lDay2,                 \
       int32_t lMonth2, int32_t lYear2, char *lBuffer, int32_t *lBufLen))                             \
    X(TReturnValues, cmOpenDrawer, (char *lBuffer, int32_t *lBufLen))

#endif
