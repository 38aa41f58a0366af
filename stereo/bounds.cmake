target_sources(vorex_core PRIVATE
  stereo_compute_confidence_map.cpp
  stereo_compute_disparity_bounds.cpp
  stereo_compute_disparity_bounds_old.cpp
  stereo_compute_disparity_map_unsmoothed.cpp
)
