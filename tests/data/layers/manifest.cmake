# Two layers: "high" links "low". low/Low.h includes a header of high, and
# high/High.h includes a header that no layer lists.
set(QM_LAYERS "low;high")
set(QM_LAYER_low_FILES "low/Low.h")
set(QM_LAYER_low_ALLOWED "low")
set(QM_LAYER_high_FILES "high/High.h")
set(QM_LAYER_high_ALLOWED "high;low")
