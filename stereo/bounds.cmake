target_sources(vorex_core PRIVATE
)
