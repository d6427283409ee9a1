# The baseline links Qt Widgets only, like any bare widgets program would.
set_property(TARGET ${name} PROPERTY LINK_LIBRARIES Qt${QT_MAJOR}::Widgets)
