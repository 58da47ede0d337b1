# Canvas raster operations, export encoding and recorded canvas commands.
